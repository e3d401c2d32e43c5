#!/usr/bin/env bash
# A round trip of each program under valgrind's memcheck: no error, no leak.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build-valgrind}"
# Linked against the shared C library: memcheck finds malloc and free only
# there, not in a program that carries its own copy.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVP_BUILD_TESTS=OFF \
  -DOVP_STATIC_RUNTIME=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target OVPMAKE OVPFIX make_sample >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/ovp-valgrind-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/make_sample" "$work/a.z64" "$work/b.z64"
cp "$work/a.z64" "$work/img.z64"
# Every leak counts but memory still reachable at exit: the C++ runtime keeps
# one emergency pool for exceptions for the whole process.
kinds=definite,indirect,possible
check=(valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=$kinds --errors-for-leak-kinds=$kinds)
"${check[@]}" "$build/OVPMAKE" -1 "$work/a.z64" -2 "$work/b.z64" -o "$work/p.ovp" -d "valgrind"
"${check[@]}" "$build/OVPFIX" -1 "$work/img.z64" -2 "$work/p.ovp"
cmp "$work/img.z64" "$work/b.z64"
# A failing run too: a patch cut inside a record ends through the failure path.
head -c 200 "$work/p.ovp" >"$work/cut.ovp"
cp "$work/a.z64" "$work/img.z64"
status=0
"${check[@]}" "$build/OVPFIX" -q -1 "$work/img.z64" -2 "$work/cut.ovp" || status=$?
[ "$status" -eq 1 ] || { echo "valgrind: the failing run ended with $status" >&2; exit 1; }
echo "valgrind: both programs clean, the round trip exact"
