#!/usr/bin/env bash
# Builds the programs and runs the benchmark. Arguments go to the benchmark:
#   --mib N     image size (64 by default; 8 for a quick run)
#   --runs N    runs per median (5)
#   --memory    also peak memory at 8 MiB and 1 GiB (needs about 3 GiB of disk)
#   --only P    one profile (identical translation code dense alternating grow shrink)
#   --no-xdelta leave xdelta3 out
# xdelta3 is timed when installed (Debian: apt-get install xdelta3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel --target OVPMAKE OVPFIX ovp_compare ovp_bench >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/ovp-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/ovp_bench" "$build" "$work" "$@"
