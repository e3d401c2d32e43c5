#!/usr/bin/env bash
# Builds the web page (and the native programs, where build/ lacks them) and
# runs the page's tests in headless Chromium (Debian's chromium, driven by
# playwright-core from web/package-lock.json; no browser download). Installs
# what is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

need=()
command -v node >/dev/null || need+=(nodejs)
command -v npm >/dev/null || need+=(npm)
command -v chromium >/dev/null || need+=(chromium)
command -v emcc >/dev/null || need+=(emscripten)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}"
fi

# The native programs that every result is held against: the Release build
# in build/ (scripts/test.sh builds it too), configured here without the
# tests when it is new.
native="${BUILD_DIR:-$root/build}"
tests=()
[ -f "$native/CMakeCache.txt" ] || tests=(-DOVP_BUILD_TESTS=OFF)
cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release "${tests[@]}" >/dev/null
cmake --build "$native" --parallel "$(nproc)" --target OVPMAKE OVPFIX >/dev/null

bash "$root/scripts/web.sh"
(cd "$root/web" && npm ci --ignore-scripts --no-audit --no-fund)
OVP_NATIVE_DIR="$native" node --test "$root/web/test/page.test.mjs"
