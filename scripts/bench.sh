#!/usr/bin/env bash
# Builds the programs and runs every benchmark, one after the other, each
# under a heading with its program's name (docs/speed.md says what each
# prints). Every bench is a program build/ovp_bench_NAME; none fails on a clock.
#   --bench NAME  only this bench (may be given again): programs readers
#                 reader_memory bps vcdiff secondary hashes
#   --quick       short settings: --mib 8 --runs 1, and the BPS bench without
#                 its 64 MiB pairs
#   --mib N       image size for the benches that take one (programs, vcdiff: 64;
#                 secondary: 16 at most; hashes: 64)
#   --runs N      runs per median, for every bench that takes it
#   --compare D   also time the programs built in folder D, in the same rounds:
#                 OVPMAKE, OVPFIX and OVPINFO (programs), OVPFIX (readers) and
#                 OVPINFO on xdelta patches (vcdiff), OVPPATCH (programs, with
#                 --patcher; build DIR's OVPPATCH too). For the previous commit, e.g.:
#                   git worktree add /tmp/ovp-prev HEAD~1
#                   cmake -S /tmp/ovp-prev -B /tmp/ovp-prev/build -DCMAKE_BUILD_TYPE=Release
#                   cmake --build /tmp/ovp-prev/build -j4 --target OVPMAKE OVPFIX OVPINFO OVPPATCH
#                   bash scripts/bench.sh --compare /tmp/ovp-prev/build
# Options of the programs bench alone:
#   --only P      one profile (identical translation code dense alternating grow shrink)
#   --no-xdelta   leave xdelta3 out
#   --scale       also time against image size: code and dense (or --only P) at 8, 64,
#                 256 and 1024 MiB (needs about 5 GiB of disk and 3 GiB of memory)
#   --memory      also peak memory at 8 MiB and 1 GiB (needs about 3 GiB of disk)
#   --patcher     also OVPPATCH beside xdelta3 -d, xdelta3 -e -9 -S none and cp (apply of
#                 xdelta3's -S none and LZMA patches and of a BPS patch, make BPS)
# And after the benches:
#   --web         the web page in headless Chromium beside the native programs
#                 (scripts/bench-web.sh, with --mib and --runs passed on)
# The benches that run xdelta3 (bps, vcdiff, secondary) are left out, with a
# line saying so, where it is not installed (Debian: apt-get install xdelta3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The benches, in the order they run. A bench is a function bench_NAME below
# and its NAME in this list (OVPPATCH's bench goes here too).
all=(programs readers reader_memory bps vcdiff secondary hashes)

chosen=()
programs_args=()
web=()
web_part=0
mib=""
runs=""
other=""
quick=0
while [ $# -gt 0 ]; do
  case "$1" in
    --bench) chosen+=("$2"); shift ;;
    --quick) quick=1 ;;
    --mib) mib=$2; shift ;;
    --runs) runs=$2; shift ;;
    --compare) other=$(cd "$2" && pwd); shift ;;
    --only) programs_args+=("$1" "$2"); shift ;;
    --no-xdelta|--scale|--memory|--patcher) programs_args+=("$1") ;;
    --web) web_part=1 ;;
    *) echo "bench.sh: unknown option $1 (see the top of scripts/bench.sh)" >&2; exit 2 ;;
  esac
  shift
done
if [ "$quick" = 1 ]; then
  mib=${mib:-8}
  runs=${runs:-1}
fi
[ ${#chosen[@]} -gt 0 ] || chosen=("${all[@]}")
for name in "${chosen[@]}"; do
  case " ${all[*]} " in
    *" $name "*) ;;
    *) echo "bench.sh: no bench $name (there are: ${all[*]})" >&2; exit 2 ;;
  esac
done
[ -n "$mib" ] && web+=(--mib "$mib")
[ -n "$runs" ] && web+=(--runs "$runs")

build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(OVPMAKE OVPFIX OVPINFO OVPPATCH ovp_compare)
for name in "${chosen[@]}"; do targets+=("ovp_bench_$name"); done
cmake --build "$build" --parallel "${JOBS:-4}" --target "${targets[@]}" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/ovp-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The options a bench takes, when given.
opt() {  # opt FLAG VALUE: FLAG VALUE, or nothing for an empty VALUE
  [ -z "$2" ] || printf '%s\n%s\n' "$1" "$2"
}
have_xdelta3() {
  command -v xdelta3 >/dev/null && return 0
  echo "(left out: needs xdelta3, which is not installed)"
  return 1
}

bench_programs() {
  local args
  mapfile -t args < <(opt --mib "$mib"; opt --runs "$runs"; opt --compare "$other")
  "$build/ovp_bench_programs" "$build" "$work" "${args[@]}" "${programs_args[@]}"
}
bench_readers() {
  local args
  mapfile -t args < <(opt --runs "$runs"; opt --compare "$other")
  "$build/ovp_bench_readers" --build "$build" "$work" "${args[@]}"
}
bench_reader_memory() {
  "$build/ovp_bench_reader_memory"
}
bench_bps() {
  have_xdelta3 || return 0
  local args
  mapfile -t args < <(opt --runs "$runs")
  [ "$quick" = 1 ] && args+=(--no-synthetic)
  "$build/ovp_bench_bps" "${args[@]}"
}
bench_vcdiff() {
  have_xdelta3 || return 0
  local args
  mapfile -t args < <(opt --mib "$mib"; opt --runs "$runs")
  [ -n "$other" ] && [ -x "$other/OVPINFO" ] && args+=(--other-ovpinfo "$other/OVPINFO")
  "$build/ovp_bench_vcdiff" "$work" "${args[@]}" --ovpinfo "$build/OVPINFO"
}
bench_secondary() {
  have_xdelta3 || return 0
  local size=$mib args
  [ -n "$size" ] && [ "$size" -gt 16 ] && size=16  # xdelta3's largest window
  mapfile -t args < <(opt --mib "$size"; opt --runs "$runs")
  "$build/ovp_bench_secondary" "$work" "${args[@]}"
}
bench_hashes() {
  "$build/ovp_bench_hashes" "${mib:-64}" "${runs:-5}"
}

first=1
for name in "${chosen[@]}"; do
  [ "$first" = 1 ] || echo
  first=0
  echo "## ovp_bench_$name"
  echo
  "bench_$name"
done
if [ "$web_part" = 1 ]; then
  echo
  echo "## the web page (scripts/bench-web.sh)"
  echo
  bash "$root/scripts/bench-web.sh" "${web[@]}"
fi
