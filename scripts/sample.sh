#!/usr/bin/env bash
# Builds the programs, makes a sample pair of images, writes a patch from one
# to the other, applies it to a copy of the original and shows that the copy
# now equals the modified image; then makes the same change as a BPS patch
# with OVPPATCH, has OVPINFO judge it and OVPPATCH apply it to a new file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "$(nproc)" >/dev/null

work="$root/sample"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$build/make_sample" original.z64 modified.z64

echo "== OVPMAKE -1 original.z64 -2 modified.z64 -o sample.ovp -d \"French translation\""
"$build/OVPMAKE" -1 original.z64 -2 modified.z64 -o sample.ovp -d "French translation"
echo "(exit status $?; patch of $(wc -c <sample.ovp) bytes for images of $(wc -c <original.z64) and $(wc -c <modified.z64) bytes)"

cp original.z64 patched.z64
echo
echo "== OVPFIX -1 patched.z64 -2 sample.ovp"
"$build/OVPFIX" -1 patched.z64 -2 sample.ovp
echo "(exit status $?)"

echo
if cmp -s patched.z64 modified.z64; then
  echo "patched.z64 equals modified.z64 byte for byte (files in $work)"
else
  echo "patched.z64 differs from modified.z64" >&2
  exit 1
fi

# The same change as a BPS patch, made by OVPPATCH, for OVPINFO's other
# formats (OVPFIX reads OVP alone), then applied by OVPPATCH to a new file.
echo
echo "== OVPPATCH -c -1 original.z64 -2 modified.z64 -o sample.bps -d \"French translation\""
"$build/OVPPATCH" -c -1 original.z64 -2 modified.z64 -o sample.bps -d "French translation"
echo "(exit status $?; a BPS patch of $(wc -c <sample.bps) bytes)"
echo
echo "== OVPINFO -q -1 original.z64 -2 sample.bps"
"$build/OVPINFO" -q -1 original.z64 -2 sample.bps
echo "(exit status $?)"
echo
echo "== OVPPATCH -1 original.z64 -2 sample.bps"
"$build/OVPPATCH" -1 original.z64 -2 sample.bps
echo "(exit status $?)"
if cmp -s "original (patched).z64" modified.z64; then
  echo "\"original (patched).z64\" equals modified.z64 byte for byte"
else
  echo "\"original (patched).z64\" differs from modified.z64" >&2
  exit 1
fi
