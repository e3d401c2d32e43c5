#!/usr/bin/env bash
# Builds the web page and runs its tests: the full suite in headless Chromium
# (Debian's chromium, driven by playwright-core), and the round trip in
# Firefox (firefox-esr, through WebDriver BiDi by puppeteer-core) and in
# WebKit (webkit2gtk-driver's MiniBrowser under xvfb-run), each held against
# the native programs in build/ (built there when missing). The packages come
# from web/package-lock.json (npm ci; no browser download). Installs with
# apt-get whatever is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

need=()
command -v node >/dev/null || need+=(nodejs)
command -v npm >/dev/null || need+=(npm)
command -v chromium >/dev/null || need+=(chromium)
command -v emcc >/dev/null || need+=(emscripten)
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v firefox-esr >/dev/null || need+=(firefox-esr)
command -v WebKitWebDriver >/dev/null || need+=(webkit2gtk-driver)
command -v xvfb-run >/dev/null || need+=(xvfb)
command -v xauth >/dev/null || need+=(xauth)
command -v xdelta3 >/dev/null || need+=(xdelta3)  # formats.test.mjs makes VCDIFF patches with it
command -v dbus-run-session >/dev/null || need+=(dbus-daemon)
[ -d /usr/share/fonts/truetype/dejavu ] || need+=(fonts-dejavu-core)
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
cmake --build "$native" --parallel "$(( $(nproc) < 4 ? $(nproc) : 4 ))" --target OVPMAKE OVPFIX ovp_seam_tool >/dev/null

(cd "$root/web" && npm ci --ignore-scripts --no-audit --no-fund)
bash "$root/scripts/web.sh" >/dev/null
OVP_NATIVE_DIR="$native" node --test "$root"/web/test/*.test.mjs
# A copied format folder, added to the list, links into the page as well.
JOBS="$(( $(nproc) < 4 ? $(nproc) : 4 ))" bash "$root/scripts/format-copy-test.sh" --page
