#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them all at once for a while on
# the seed corpus (OVPFIX's, OVPMAKE's round trip, the BPS writer's round trip,
# OVPINFO's reading and the page's check; the last two read OVPFIX's inputs),
# each as independent libFuzzer jobs on a fifth of the machine's cores (one
# corpus shared by a target's jobs), then prints the executions each ran.
# Any crash, leak, timeout, out-of-memory, sanitizer finding or disagreement
# with the reference model or with OVPFIX's status fails the run (exit 1) and
# leaves the input as crash-*, leak-*, timeout-* or oom-* here.
#   scripts/fuzz.sh [SECONDS] [WORKERS]   (60, and a fifth of the cores: jobs per target)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-60}"
jobs="${2:-$(( $(nproc) / 5 ))}"
[ "$jobs" -ge 1 ] || jobs=1
build="${BUILD_DIR:-$root/build-fuzz}"
CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVP_FUZZ=ON \
  -DOVP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "${JOBS:-$(nproc)}" --target fuzz_applier fuzz_roundtrip fuzz_bps_roundtrip fuzz_info fuzz_check
here=$PWD
work=$(mktemp -d "${TMPDIR:-/tmp}/ovp-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT

targets=(applier roundtrip bps_roundtrip info check)
# The seed corpus of each: OVPINFO and the page read OVPFIX's inputs.
declare -A seeds=([applier]=applier [roundtrip]=roundtrip [bps_roundtrip]=bps_roundtrip [info]=applier [check]=applier)
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus"
  echo "== fuzz_$target for ${seconds}s, $jobs jobs"
  # Each job is a fuzzer process of its own that stops at its first finding;
  # libFuzzer writes the jobs' logs (fuzz-N.log) where it runs, and copies
  # each to its own output when the job ends, with a nonzero status when any
  # job found something.
  (cd "$work/$target" &&
    exec "$build/fuzz/fuzz_$target" -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" \
      -print_final_stats=1 -rss_limit_mb=4096 -timeout=30 -artifact_prefix="$here/" \
      corpus "$root/fuzz/corpus/${seeds[$target]}" >log 2>&1) &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log="$work/$target/log"
  status=0
  wait "${pids[$i]}" || status=$?
  echo "== fuzz_$target"
  grep -E "ERROR|SUMMARY|Test unit written|==[0-9]+==|exited with exit code [1-9]" "$log" || true
  runs=$(awk '/stat::number_of_executed_units:/ { sum += $2 } END { print sum + 0 }' "$log")
  finished=$(grep -c 'stat::number_of_executed_units:' "$log" || true)
  echo "fuzz_$target: $runs executions in ${seconds}s ($finished of $jobs jobs reported)"
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$target found a failure (exit status $status); the end of its log:" >&2
    tail -n 40 "$log" >&2
    failed=1
  fi
done
exit "$failed"
