#!/usr/bin/env bash
# Builds liblzma's decoder from the pinned xz release with emscripten, as the
# page links it, and runs the liblzma smoke test (tests/lzma_smoke.cc) under
# node. The page links the same library: scripts/web.sh passes the folder
# that scripts/fetch-xz.sh prints as -DOVP_LZMA_SOURCE, and a program of the
# page that reads LZMA sections adds the archive libovp_xz.a of that build.
# With --bench it then prints how fast MD5 and SHA-1 run compiled for the page.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build-web-lzma}"
if ! command -v emcc >/dev/null; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q emscripten
fi
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"  # the optimiser's acorn
xz_source=$(bash "$root/scripts/fetch-xz.sh")
emcmake cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOVP_BUILD_TESTS=OFF \
  -DOVP_LZMA_SOURCE="$xz_source" >/dev/null
cmake --build "$build" --parallel 4 --target lzma_smoke
node "$build/lzma_smoke.js"
if [ "${1:-}" = --bench ]; then
  cmake --build "$build" --parallel 4 --target ovp_bench_hashes >/dev/null
  node "$build/ovp_bench_hashes.js"
fi
