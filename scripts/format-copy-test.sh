#!/usr/bin/env bash
# A new format is one folder and one line: copies formats/ups/ to
# formats/toy/ in a scratch copy of the tree, under another name ("TOY") and
# signature ("TOY1"), adds "toy" to OVP_PATCH_FORMATS, builds OVPINFO and
# OVPPATCH alone, holds OVPINFO's text and JSON reports on a TOY patch, alone
# and with its image, to the exact lines expected, and has OVPPATCH apply it. With emcc on the PATH and --page, the
# page's module is linked too (scripts/web.sh in the copy).
#   scripts/format-copy-test.sh [--page]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
page=0
[ "${1:-}" = "--page" ] && page=1
work=$(mktemp -d "${TMPDIR:-/tmp}/ovp-format-copy-XXXXXX")
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$tree"
# The tree as git knows it, with what is changed and not yet committed.
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$tree" 2>/dev/null || true)

# The copy: its folder, its names, its signature; and its line in the list.
# The page's packages, as installed here.
[ -d "$root/web/node_modules" ] && ln -s "$root/web/node_modules" "$tree/web/node_modules"
cp -r "$tree/formats/ups" "$tree/formats/toy"
rm -f "$tree/formats/toy/"*_test.cc "$tree/formats/toy/fuzz.cc"
for file in "$tree/formats/toy/"*; do
  sed -i -e 's/UPS1/TOY1/g; s/kUpsPatchFormat/kToyPatchFormat/g; s/ovp_ups\b/ovp_toy/g; s/"UPS"/"TOY"/g' \
    -e 's/\.ups"/.toy"/g; s#formats/ups/#formats/toy/#g; s/namespace ups/namespace toy/g; s/\bups::/toy::/g' \
    -e 's/OVP_FORMATS_UPS_/OVP_FORMATS_TOY_/g' "$file"
done
sed -i 's/^set(OVP_PATCH_FORMATS \([a-z0-9_ ]*\))$/set(OVP_PATCH_FORMATS \1 toy)/' "$tree/formats/CMakeLists.txt"
grep -q '^set(OVP_PATCH_FORMATS [a-z0-9_ ]* toy)$' "$tree/formats/CMakeLists.txt"

build="$work/build"
cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOVP_BUILD_TESTS=OFF -DOVP_STATIC_RUNTIME=OFF >/dev/null
cmake --build "$build" --parallel "${JOBS:-4}" --target OVPINFO OVPPATCH >/dev/null

# An image of 4096 bytes, and a TOY patch that changes four of them (a UPS
# patch under the new signature), with the CRC-32s the reports should give.
python3 - "$work" <<'PY'
import sys, zlib, struct
work = sys.argv[1]
image = bytearray((i * 37 + 11) & 0xFF for i in range(4096))
image[0:4] = b'\x80\x37\x12\x40'
target = bytearray(image)
def number(n):
    out = bytearray()
    while True:
        bits = n & 0x7F
        n >>= 7
        if n == 0:
            out.append(0x80 | bits)
            return out
        out.append(bits)
        n -= 1
patch = bytearray(b'TOY1') + number(4096) + number(4096) + number(100)
for i in range(4):
    x = 0x11 * (i + 1)
    target[100 + i] ^= x
    patch.append(x)
patch.append(0)
patch += struct.pack('<II', zlib.crc32(image), zlib.crc32(target))
patch += struct.pack('<I', zlib.crc32(patch))
open(f'{work}/image.z64', 'wb').write(image)
open(f'{work}/patch.toy', 'wb').write(patch)
open(f'{work}/crcs', 'w').write('%08X %08X\n' % (zlib.crc32(image), zlib.crc32(target)))
PY
read -r source_crc target_crc <"$work/crcs"
info="$build/OVPINFO"
failed=0
expect() {  # expect WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'format copy: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3" >&2
    failed=1
  fi
}
set +e
alone=$("$info" -2 "$work/patch.toy"); alone_status=$?
pair=$("$info" -1 "$work/image.z64" -2 "$work/patch.toy"); pair_status=$?
json=$("$info" -j -1 "$work/image.z64" -2 "$work/patch.toy"); json_status=$?
set -e
expect "alone: status" 0 "$alone_status"
expect "alone: the format row" "  format         TOY" "$(grep '^  format ' <<<"$alone")"
expect "alone: the verdict" "verdict: a whole TOY patch, for an image of 4096 bytes with CRC-32 $source_crc" \
  "$(tail -n 1 <<<"$alone")"
expect "pair: status" 0 "$pair_status"
expect "pair: the verdict" \
  "verdict: this patch applies to this image; the patched image: 4096 bytes, CRC-32 $target_crc; OVPPATCH -1 $work/image.z64 -2 $work/patch.toy applies it" \
  "$(tail -n 1 <<<"$pair")"
expect "json: status" 0 "$json_status"
expect "json: the format key" '  "format": "TOY",' "$(grep '^  "format": ' <<<"$json")"
expect "json: the verdict's kind" '    "kind": "applies",' "$(grep '^    "kind": ' <<<"$json")"
expect "json: the result" "    \"crc32\": \"$target_crc\"" "$(grep '^    "crc32": ' <<<"$json" | tail -n 1)"

# OVPPATCH applies it into a new file, and leaves nothing else.
set +e
applied=$("$build/OVPPATCH" -1 "$work/image.z64" -2 "$work/patch.toy" -o "$work/out.z64"); applied_status=$?
set -e
expect "OVPPATCH: status" 0 "$applied_status"
expect "OVPPATCH: the patch's line" \
  "Patch 1     : $work/patch.toy (TOY): this patch applies to this image; the patched image: 4096 bytes, CRC-32 $target_crc" \
  "$(grep '^Patch 1 ' <<<"$applied")"
expect "OVPPATCH: the output's CRC-32" "$target_crc" \
  "$(python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$work/out.z64" 2>&1)"
expect "OVPPATCH: the files left" "crcs image.z64 out.z64 patch.toy" "$(cd "$work" && ls | grep -v -e '^tree$' -e '^build$' | tr '\n' ' ' | sed 's/ $//')"

if [ "$page" = 1 ] && command -v emcc >/dev/null; then
  # The page's module links the new format's library from the list alone.
  if ! (cd "$tree" && OVP_DEPS_DIR="${OVP_DEPS_DIR:-$root/build-deps}" JOBS="${JOBS:-4}" bash scripts/web.sh \
      >"$work/web.log" 2>&1); then
    echo "format copy: the page's build failed:" >&2
    tail -n 20 "$work/web.log" >&2
    failed=1
  elif ! grep -aq 'TOY1' "$tree/build-web/site/ovp.wasm"; then
    echo "format copy: the page's module does not hold the TOY format" >&2
    failed=1
  fi
fi
[ "$failed" = 0 ] && echo "format copy: TOY read and judged by OVPINFO, applied by OVPPATCH$([ "$page" = 1 ] && echo ' and linked into the page')"
exit "$failed"
