#!/usr/bin/env bash
# Builds the programs and the tests, and runs every test. The tests are built
# even where the README's install commands configured build/ without them; a
# build with no tests fails instead of passing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOVP_BUILD_TESTS=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" --parallel "${JOBS:-$(nproc)}"
ctest --test-dir "$build" --output-on-failure --no-tests=error --parallel "${JOBS:-$(nproc)}"
# A copy of a format's folder under another name, added to the list, is
# read and judged by OVPINFO (a scratch copy of the tree).
JOBS="${JOBS:-$(nproc)}" bash "$root/scripts/format-copy-test.sh"
