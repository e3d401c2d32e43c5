#!/usr/bin/env bash
# Times the web page in headless Chromium beside the native programs: make and
# apply on 64 MiB images of seven kinds and on one of 256 MiB. Options go to
# web/tools/bench.mjs: --mib N, --runs N, --big N (0: none), --only PROFILE.
# With --memory first, measures the page's peak memory for a make and an apply
# instead (web/tools/memory.mjs; --mib N, --formats). With --formats first,
# times the module's readers and its BPS make against the native ones on a
# 64 MiB pair (web/tools/formats-bench.mjs; --runs N; needs xdelta3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The native programs: the Release build in build/, as scripts/bench.sh
# times them, configured here without the tests when it is new.
native="${BUILD_DIR:-$root/build}"
tests=()
[ -f "$native/CMakeCache.txt" ] || tests=(-DOVP_BUILD_TESTS=OFF)
cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release "${tests[@]}" >/dev/null
cmake --build "$native" --parallel "${JOBS:-4}" --target OVPMAKE OVPFIX ovp_seam_tool >/dev/null
[ -d "$root/web/node_modules/puppeteer-core" ] && [ -d "$root/web/node_modules/playwright-core" ] || (cd "$root/web" && npm ci --ignore-scripts --no-audit --no-fund)
bash "$root/scripts/web.sh" >/dev/null
if [ "${1:-}" = --formats ]; then
  shift
  OVP_NATIVE_DIR="$native" exec node "$root/web/tools/formats-bench.mjs" "$@"
fi
if [ "${1:-}" = --memory ]; then
  shift
  exec node "$root/web/tools/memory.mjs" --native "$native" "$@"
fi
node "$root/web/tools/bench.mjs" --native "$native" "$@"
