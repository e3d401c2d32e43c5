#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a while on the seed
# corpus. Any crash, leak, sanitizer finding or disagreement with the
# reference model fails the run and leaves the input as crash-* here.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [WORKERS]   (60 and 1 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-60}"
workers="${2:-1}"
build="${BUILD_DIR:-$root/build-fuzz}"
CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVP_FUZZ=ON \
  -DOVP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel --target fuzz_applier fuzz_roundtrip
for target in applier roundtrip; do
  corpus=$(mktemp -d "${TMPDIR:-/tmp}/ovp-corpus-XXXXXX")
  echo "== fuzz_$target for ${seconds}s"
  fork=()
  [ "$workers" -gt 1 ] && fork=(-fork="$workers" -ignore_crashes=0)
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 \
    "${fork[@]}" "$corpus" "$root/fuzz/corpus/$target" 2>&1 |
    grep -E "^#[0-9]+ +(INITED|DONE)|stat::number_of_executed_units|ERROR|SUMMARY|Test unit written" || true
  status=${PIPESTATUS[0]}
  rm -rf "$corpus"
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$target found a failure" >&2
    exit 1
  fi
done
