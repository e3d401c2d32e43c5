#!/usr/bin/env bash
# Builds the programs and runs the benchmark. Arguments go to the benchmark:
#   --mib N      image size (64 by default; 8 for a quick run)
#   --runs N     runs per median (5), taken in interleaved rounds
#   --only P     one profile (identical translation code dense alternating grow shrink)
#   --no-xdelta  leave xdelta3 out
#   --compare D  also time the OVPMAKE and OVPFIX built in folder D, in the same rounds;
#                for the previous commit, e.g.:
#                  git worktree add /tmp/ovp-prev HEAD~1
#                  cmake -S /tmp/ovp-prev -B /tmp/ovp-prev/build -DCMAKE_BUILD_TYPE=Release
#                  cmake --build /tmp/ovp-prev/build --target OVPMAKE OVPFIX
#                  bash scripts/bench.sh --compare /tmp/ovp-prev/build
#   --scale      also time against image size: code and dense (or --only P) at 8, 64,
#                256 and 1024 MiB (needs about 5 GiB of disk and 3 GiB of memory)
#   --memory     also peak memory at 8 MiB and 1 GiB (needs about 3 GiB of disk)
#   --patcher    also OVPPATCH beside xdelta3 -d, xdelta3 -e -9 -S none and cp (apply of
#                xdelta3's -S none and LZMA patches and of a BPS patch, make BPS)
#   --web        also the web page in headless Chromium beside the native programs
#                (scripts/bench-web.sh, with --mib and --runs passed on)
# It always prints this machine's floors, each program's distance from the floor of its
# own work, and the CRC-32 alone. xdelta3 is timed when installed (Debian: apt-get
# install xdelta3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
args=()
web=()
web_part=0
while [ $# -gt 0 ]; do
  case "$1" in
    --web) web_part=1 ;;
    --mib|--runs) args+=("$1" "$2"); web+=("$1" "$2"); shift ;;
    *) args+=("$1") ;;
  esac
  shift
done
build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "${JOBS:-$(nproc)}" --target OVPMAKE OVPFIX OVPINFO OVPPATCH ovp_compare ovp_bench >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/ovp-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/ovp_bench" "$build" "$work" "${args[@]}"
if [ "$web_part" = 1 ]; then
  echo
  bash "$root/scripts/bench-web.sh" "${web[@]}"
fi
