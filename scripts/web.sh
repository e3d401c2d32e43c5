#!/usr/bin/env bash
# Builds the web page into build-web/site/: both programs compiled to one
# WebAssembly module with emscripten (installed when missing), beside the
# page's HTML, CSS and JavaScript from web/site/. With --serve it then serves
# the folder on 127.0.0.1 (port 8000, or --port N) until interrupted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
serve=0
port=8000
while [ $# -gt 0 ]; do
  case "$1" in
    --serve) serve=1 ;;
    --port) port="$2"; shift ;;
    --port=*) port="${1#--port=}" ;;
    *) echo "usage: scripts/web.sh [--serve] [--port N]" >&2; exit 2 ;;
  esac
  shift
done

if ! command -v emcc >/dev/null; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q emscripten
fi
# The optimiser loads the acorn module from Debian's node modules.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"

# At most four jobs: the machine is shared.
jobs=${JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}
build="$root/build-web"
site="$build/site"
# Exceptions: a failure ends a run by a C++ exception. SIMD: the scanner's
# SSE2 path.
flags="-O2 -fexceptions -msimd128 -msse2"
# liblzma from the pinned xz release: a reader of LZMA sections links
# "$build/cmake/libovp_xz.a" into the module.
xz_source=$(bash "$root/scripts/fetch-xz.sh")
emcmake cmake -S "$root" -B "$build/cmake" -DCMAKE_BUILD_TYPE=Release -DOVP_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DOVP_LZMA_SOURCE="$xz_source" >/dev/null
# Every patch format behind the seam (the readers, the VCDIFF secondary
# decoders, liblzma's decoder), the BPS writer and the digests.
cmake --build "$build/cmake" --parallel "$jobs" --target ovp_creator ovp_applier ovp_info ovp_formats \
  ovp_bps_writer ovp_hashes ovp_xz
# The formats' libraries, as formats/CMakeLists.txt lists them from
# OVP_PATCH_FORMATS; the exports, from web/module/exports.h.
mapfile -t format_libraries <"$build/cmake/format-libraries.txt"
exports=$(sed -n 's/^\/\/ *export: *//p' "$root/web/module/exports.h" | tr -s ' \n' ',' | sed 's/^,//; s/,$//')

mkdir -p "$site"
lib="$build/cmake"
# Static libraries in link order: each before the ones it uses.
em++ -std=c++17 $flags -Wall -Wextra -I"$root" \
  "$root"/web/module/*.cc \
  "$lib/programs/libovp_creator.a" "$lib/programs/libovp_applier.a" "$lib/programs/libovp_info.a" \
  "$lib/programs/libovp_verdict_words.a" "$lib/common/libovp_common.a" "$lib/formats/libovp_formats.a" \
  "$lib/formats/bps/libovp_bps_writer.a" "${format_libraries[@]}" "$lib/libovp_xz.a" \
  "$lib/cartridge/libovp_image_digests.a" "$lib/cartridge/libovp_cartridge.a" "$lib/common/libovp_hashes.a" "$lib/common/libovp_crc32.a" \
  -sENVIRONMENT=worker,node -sMODULARIZE -sEXPORT_ES6 -sEXPORT_NAME=createOvp \
  -sINVOKE_RUN=0 -sEXIT_RUNTIME=0 -sALLOW_MEMORY_GROWTH -sFILESYSTEM=1 \
  -sEXPORTED_FUNCTIONS="$exports" -sEXPORTED_RUNTIME_METHODS=callMain,FS,ccall \
  -o "$site/ovp.js"
# The zip reader comes from npm, pinned in web/package-lock.json.
if [ ! -f "$root/web/node_modules/fflate/esm/browser.js" ]; then
  (cd "$root/web" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null)
fi
cp -r "$root"/web/site/. "$site/"
cp "$root/web/node_modules/fflate/esm/browser.js" "$site/fflate.js"
node "$root/web/tools/icons.mjs" "$site"
# The service worker's version: a digest of every other file of the site, so
# that any change to them replaces the cache of an installed page.
version=$(cd "$site" && find . -type f ! -name sw.js -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -c1-16)
listed=$(cd "$site" && find . -type f ! -name sw.js | sed 's#^\./##' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
sed -i "s/@VERSION@/$version/; s#@FILES@#$listed#" "$site/sw.js"
echo "site: $site"

if [ "$serve" = 1 ]; then
  exec node "$root/web/tools/serve.mjs" "$site" "$port"
fi
