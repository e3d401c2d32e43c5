#!/usr/bin/env bash
# Cross-builds the programs and the portable tests for 64-bit Windows with
# MinGW-w64, runs the tests under wine, then a round trip of the .exe files on
# Japanese file names with exact output. Needs g++-mingw-w64-x86-64-posix,
# wine64 and the GoogleTest sources (googletest) on Debian.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build-windows}"
native="$root/build"
export WINEDEBUG=-all LC_ALL=C.UTF-8
export WINEPREFIX="${WINEPREFIX:-$build/wine}"  # its own, whatever $HOME is
mkdir -p "$WINEPREFIX"
xz_source=$(bash "$root/scripts/fetch-xz.sh")  # liblzma, built from source here
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DOVP_GTEST_SOURCE=/usr/src/googletest -DOVP_LZMA_SOURCE="$xz_source" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
wine=$(grep '^WINE_PROGRAM:' "$build/CMakeCache.txt" | cut -d= -f2)
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"

# The sample images, made natively, under Japanese names.
cmake -S "$root" -B "$native" >/dev/null
cmake --build "$native" --parallel "$(nproc)" --target make_sample >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/ovp-windows-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$native/make_sample" 元のゲーム.z64 翻訳版.z64
cp 元のゲーム.z64 パッチ済み.z64

fail() { echo "windows: $*" >&2; exit 1; }
expect() {  # expect STATUS OUTPUT -- COMMAND...
  local want_status=$1 want_out=$2 out status=0
  shift 3
  out=$("$@") || status=$?
  [ "$status" -eq "$want_status" ] || fail "$* ended with $status, not $want_status"
  [ "$out" == "$want_out" ] || fail "$* printed:"$'\n'"$out"$'\n'"instead of:"$'\n'"$want_out"
}
make_banner=$'\nOVPMAKE v0.1 (BETA) Build 980709\nMakes patches for Nintendo 64 cartridge images\n'
fix_banner=$'\nOVPFIX v0.1 (BETA) Build 980709\nApplies patches to Nintendo 64 cartridge images\n'
description="日本語訳"
padding=$(printf '%38s' '')  # 50 bytes less the 12 of the description

expect 0 "$make_banner"$'\nWriting Headers...Done\nFinding Changes...Done' -- \
  "$wine" "$build/OVPMAKE.exe" -1 元のゲーム.z64 -2 翻訳版.z64 -o パッチ.ovp -d "$description"
expect 1 "Output File is an Input File" -- \
  "$wine" "$build/OVPMAKE.exe" -1 元のゲーム.z64 -2 翻訳版.z64 -o .\\元のゲーム.z64
expect 0 "" -- "$wine" "$build/OVPMAKE.exe" -q -1 元のゲーム.z64 -2 翻訳版.z64 -o NUL
[ -z "$(ls | grep -i '^nul')" ] || fail "-o NUL left a file: $(ls)"
expect 0 "verdict: OVPFIX applies this patch to this image; the patched image's boot checksum: unknown boot code, not checked" -- \
  "$wine" "$build/OVPINFO.exe" -q -1 パッチ済み.z64 -2 パッチ.ovp
expect 0 "$fix_banner"$'\n'"Description : $description$padding" -- \
  "$wine" "$build/OVPFIX.exe" -1 パッチ済み.z64 -2 パッチ.ovp
cmp パッチ済み.z64 翻訳版.z64 || fail "the patched image differs from the modified one"
expect 0 "verdict: this image already holds this patch: applying it changes nothing" -- \
  "$wine" "$build/OVPINFO.exe" -q -1 パッチ済み.z64 -2 パッチ.ovp
printf 'XX' | dd of=パッチ済み.z64 bs=1 seek=60 conv=notrunc status=none
expect 1 "Not the Same Image" -- "$wine" "$build/OVPFIX.exe" -q -1 パッチ済み.z64 -2 パッチ.ovp
expect 1 "verdict: cannot open 無い.ovp: No such file or directory" -- "$wine" "$build/OVPINFO.exe" -q -2 無い.ovp

# OVPPATCH.exe: a BPS patch made and applied to a new file, a refusal over
# it, and a conversion there and back, on the same names.
expect 0 "" -- "$wine" "$build/OVPPATCH.exe" -q -c -1 元のゲーム.z64 -2 翻訳版.z64 -o パッチ.bps
expect 0 "Image       : 元のゲーム.z64, BigEndian (.z64), 1048576 bytes, CRC-32 E41319AF
Patch 1     : パッチ.bps (BPS): this patch applies to this image; the patched image: 1052672 bytes, CRC-32 58DA02B9
Output      : 元のゲーム (patched).z64, BigEndian (.z64), 1052672 bytes, CRC-32 58DA02B9" -- \
  "$wine" "$build/OVPPATCH.exe" -1 元のゲーム.z64 -2 パッチ.bps
cmp "元のゲーム (patched).z64" 翻訳版.z64 || fail "OVPPATCH.exe's output differs from the modified image"
expect 0 "" -- "$wine" "$build/OVPPATCH.exe" -q -1 元のゲーム.z64 -2 パッチ.bps  # the output stands with its bytes: kept
expect 1 "" -- "$wine" "$build/OVPPATCH.exe" -q -1 元のゲーム.z64 -2 パッチ.bps -o 元のゲーム.z64
expect 0 "" -- "$wine" "$build/OVPPATCH.exe" -q -1 翻訳版.z64 -o 翻訳版.n64
expect 0 "" -- "$wine" "$build/OVPPATCH.exe" -q -1 翻訳版.n64 -o 戻し.z64
cmp 戻し.z64 翻訳版.z64 || fail "a conversion there and back differs"
[ -z "$(ls -A | grep ovppatch-tmp)" ] || fail "OVPPATCH.exe left a temporary file: $(ls -A)"
echo "windows: the tests pass under wine; the .exe round trip on Japanese names is exact, and OVPINFO.exe and OVPPATCH.exe read it"
