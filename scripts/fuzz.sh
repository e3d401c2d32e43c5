#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them for a while on the seed
# corpus, in two phases that share the seconds: the OVP targets at once for
# half of them (OVPFIX's, OVPMAKE's round trip, OVPINFO's reading, the
# page's check and OVPPATCH's apply; the last three read OVPFIX's inputs), each as independent
# libFuzzer jobs on a quarter of the machine's cores, then the other formats'
# targets (the BPS writer's round trip, each format folder's own target,
# formats/<name>/fuzz.cc, and VCDIFF's secondary decoders) at once for the other half, on a sixth of
# the cores each (one corpus shared by a target's jobs); then prints the
# executions each ran. Any crash, leak, timeout, out-of-memory, sanitizer
# finding or disagreement with the reference model, OVPFIX's status, the
# minimal decoders or xdelta3's output fails the run (exit 1) and leaves the
# input as crash-*, leak-*, timeout-* or oom-* here.
#   scripts/fuzz.sh [SECONDS] [WORKERS]   (60, and the cores shared out: jobs per target)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-60}"
workers="${2:-}"
build="${BUILD_DIR:-$root/build-fuzz}"
CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVP_FUZZ=ON \
  -DOVP_BUILD_TESTS=OFF >/dev/null
ovp_targets=(applier roundtrip info check patcher)
# The formats' own targets follow the list in formats/CMakeLists.txt, which
# the configure step writes out.
format_targets=(bps_roundtrip secondary)
while read -r name; do
  [ -n "$name" ] && [ -f "$root/formats/$name/fuzz.cc" ] && format_targets+=("$name")
done <"$build/format-folders.txt"
build_targets=()
for target in "${ovp_targets[@]}" "${format_targets[@]}"; do build_targets+=("fuzz_$target"); done
cmake --build "$build" --parallel "${JOBS:-$(nproc)}" --target "${build_targets[@]}"
here=$PWD
work=$(mktemp -d "${TMPDIR:-/tmp}/ovp-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The seed corpus of each target is its own folder, but OVPINFO and the page
# read OVPFIX's inputs.
declare -A seeds=([info]=applier [check]=applier [patcher]=applier)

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

format_seconds=$(( seconds / 2 ))
[ "$format_seconds" -ge 1 ] || format_seconds=1
ovp_seconds=$(( seconds - format_seconds ))
[ "$ovp_seconds" -ge 1 ] || ovp_seconds=1
run_phase "$ovp_seconds" "${workers:-$(( $(nproc) / 4 ))}" "${ovp_targets[@]}"
run_phase "$format_seconds" "${workers:-$(( $(nproc) / 6 ))}" "${format_targets[@]}"
exit "$failed"
