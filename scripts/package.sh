#!/usr/bin/env bash
# Installs into a scratch prefix, checks what lands there, builds a small
# frontend against the installed format library, and makes the archives.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "$(nproc)" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/ovp-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/OVPMAKE bin/OVPFIX bin/OVPINFO bin/OVPPATCH share/man/man1/OVPMAKE.1 share/man/man1/OVPFIX.1 \
         share/man/man1/OVPINFO.1 share/man/man1/OVPPATCH.1 \
         include/ovp/formats/ovp/ovp_format.h; do
  [ -f "$work/prefix/$f" ] || { echo "package: $f was not installed" >&2; exit 1; }
done
if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$work/prefix/share/man/man1/OVPMAKE.1" "$work/prefix/share/man/man1/OVPFIX.1" \
    "$work/prefix/share/man/man1/OVPINFO.1" "$work/prefix/share/man/man1/OVPPATCH.1" 2>&1)
  [ -z "$warnings" ] || { echo "package: the manual pages have faults: $warnings" >&2; exit 1; }
fi

# A frontend: tells an image's byte order with the installed library.
mkdir -p "$work/frontend"
cat >"$work/frontend/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(frontend CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(ovp REQUIRED)
add_executable(order order.cc)
target_link_libraries(order PRIVATE ovp::format)
CMAKE
cat >"$work/frontend/order.cc" <<'CC'
#include <cstdio>
#include "formats/ovp/ovp_format.h"
int main() {
  const std::uint8_t swapped[4] = {0x37, 0x80, 0x40, 0x12};
  std::puts(ovp::detect_image_order(swapped) == ovp::ImageOrder::PairSwapped ? "PairSwapped" : "?");
}
CC
cmake -S "$work/frontend" -B "$work/frontend/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/frontend/build" >/dev/null
[ "$("$work/frontend/build/order")" = PairSwapped ] || { echo "package: the frontend failed" >&2; exit 1; }

(cd "$build" && cpack -B "$work/archives" >/dev/null && cpack -B "$work/archives" --config CPackSourceConfig.cmake >/dev/null)
for archive in "$work"/archives/ovp-*.tar.gz; do
  echo "package: $(basename "$archive"), $(tar tzf "$archive" | wc -l) entries"
done
listing=$(tar tzf "$work"/archives/ovp-*-Source.tar.gz)
[[ "$listing" == *formats/ovp/ovp_format.h* ]] || { echo "package: no sources" >&2; exit 1; }
echo "package: install, manual pages, frontend and archives all right"
