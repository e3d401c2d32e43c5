#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them for a while on the seed
# corpus, in two phases that share the seconds: the programs' targets (OVPFIX
# against the model, OVPMAKE's round trip, the BPS writer's round trip, OVPINFO's
# and the page's check held to OVPFIX's status) at once
# for the first half, then the patch readers' (BPS, UPS, IPS, VCDIFF and its
# secondary decoders) for the second; each target as independent libFuzzer
# jobs on its share of the machine's cores (one corpus shared by a target's
# jobs). Then prints the executions each ran. Any crash, leak, timeout,
# out-of-memory, sanitizer finding or disagreement with the reference model or
# the minimal decoders fails the run (exit 1) and leaves the input as crash-*,
# leak-*, timeout-* or oom-* here.
#   scripts/fuzz.sh [SECONDS] [WORKERS]   (60, and the cores shared out: jobs per target)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-60}"
workers="${2:-}"
programs=(applier roundtrip bps_roundtrip info check)
readers=(bps ups ips vcdiff secondary)
build="${BUILD_DIR:-$root/build-fuzz}"
CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVP_FUZZ=ON \
  -DOVP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "${JOBS:-$(nproc)}" --target $(printf 'fuzz_%s ' "${programs[@]}" "${readers[@]}")
# The seed corpus of each: OVPINFO and the page's check read OVPFIX's inputs.
declare -A seeds=([info]=applier [check]=applier)
here=$PWD
work=$(mktemp -d "${TMPDIR:-/tmp}/ovp-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT

failed=0
# run_phase SECONDS JOBS TARGET...: the targets at once, each for SECONDS.
run_phase() {
  local phase_seconds=$1 jobs=$2
  shift 2
  local targets=("$@") pids=() target i log status runs finished
  [ "$jobs" -ge 1 ] || jobs=1
  for target in "${targets[@]}"; do
    mkdir -p "$work/$target/corpus"
    echo "== fuzz_$target for ${phase_seconds}s, $jobs jobs"
    # Each job is a fuzzer process of its own that stops at its first finding;
    # libFuzzer writes the jobs' logs (fuzz-N.log) where it runs, and copies
    # each to its own output when the job ends, with a nonzero status when any
    # job found something.
    (cd "$work/$target" &&
      exec "$build/fuzz/fuzz_$target" -jobs="$jobs" -workers="$jobs" -max_total_time="$phase_seconds" \
        -print_final_stats=1 -rss_limit_mb=4096 -timeout=30 -artifact_prefix="$here/" \
        corpus "$root/fuzz/corpus/${seeds[$target]:-$target}" >log 2>&1) &
    pids+=($!)
  done
  for i in "${!targets[@]}"; do
    target=${targets[$i]}
    log="$work/$target/log"
    status=0
    wait "${pids[$i]}" || status=$?
    echo "== fuzz_$target"
    grep -E "ERROR|SUMMARY|Test unit written|==[0-9]+==|exited with exit code [1-9]" "$log" || true
    runs=$(awk '/stat::number_of_executed_units:/ { sum += $2 } END { print sum + 0 }' "$log")
    finished=$(grep -c 'stat::number_of_executed_units:' "$log" || true)
    echo "fuzz_$target: $runs executions in ${phase_seconds}s ($finished of $jobs jobs reported)"
    if [ "$status" -ne 0 ]; then
      echo "fuzz_$target found a failure (exit status $status); the end of its log:" >&2
      tail -n 40 "$log" >&2
      failed=1
    fi
  done
}

readers_seconds=$(( seconds / 2 ))
[ "$readers_seconds" -ge 1 ] || readers_seconds=1
programs_seconds=$(( seconds - readers_seconds ))
[ "$programs_seconds" -ge 1 ] || programs_seconds=1
run_phase "$programs_seconds" "${workers:-$(( $(nproc) / ${#programs[@]} ))}" "${programs[@]}"
run_phase "$readers_seconds" "${workers:-$(( $(nproc) / ${#readers[@]} ))}" "${readers[@]}"
exit "$failed"
