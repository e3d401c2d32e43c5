#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a while on the seed
# corpus. Any crash, leak, timeout, out-of-memory, sanitizer finding or
# disagreement with the reference model fails the run (exit 1) and leaves the
# input as crash-*, leak-*, timeout-* or oom-* here.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [WORKERS]   (60 and 1 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-60}"
workers="${2:-1}"
build="${BUILD_DIR:-$root/build-fuzz}"
CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVP_FUZZ=ON \
  -DOVP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target fuzz_applier fuzz_roundtrip
log=$(mktemp "${TMPDIR:-/tmp}/ovp-fuzz-log-XXXXXX")
trap 'rm -f "$log"' EXIT
failed=0
for target in applier roundtrip; do
  corpus=$(mktemp -d "${TMPDIR:-/tmp}/ovp-corpus-XXXXXX")
  echo "== fuzz_$target for ${seconds}s"
  # With several workers libFuzzer passes over timeouts and out-of-memory
  # inputs unless told otherwise; here each of them is a failure.
  fork=()
  [ "$workers" -gt 1 ] && fork=(-fork="$workers" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
  status=0
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 \
    -timeout=30 "${fork[@]}" "$corpus" "$root/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  grep -E "^#[0-9]+[[:space:]]+(INITED|DONE)|stat::number_of_executed_units|ERROR|SUMMARY|Test unit written|==[0-9]+==" "$log" || true
  rm -rf "$corpus"
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$target found a failure (exit status $status); the end of its log:" >&2
    tail -n 40 "$log" >&2
    failed=1
  fi
done
exit "$failed"
