# liblzma, for the readers that decode LZMA sections, as the target
# LibLZMA::LibLZMA in every build.
#
# Natively it is the system's library (Debian: liblzma-dev). The Windows cross
# build and the page have none, so there it is compiled from the pinned xz
# release that scripts/fetch-xz.sh fetches and checks; -DOVP_LZMA_SOURCE=<the
# folder it prints> asks for the same anywhere. Only the decoder half is
# built: the xz stream decoder, the raw LZMA1/LZMA2 decoders and the
# integrity checks they need, with the hand-written cmake/xz/config.h.
set(OVP_LZMA_SOURCE "" CACHE PATH "Build liblzma's decoder from this xz source folder (scripts/fetch-xz.sh prints it)")

if(NOT OVP_LZMA_SOURCE AND (MINGW OR EMSCRIPTEN))
  message(FATAL_ERROR "This build compiles liblzma from source: run scripts/fetch-xz.sh and pass "
    "-DOVP_LZMA_SOURCE=<the folder it prints>")
endif()

if(NOT OVP_LZMA_SOURCE)
  find_package(LibLZMA)
  if(NOT LibLZMA_FOUND)
    message(FATAL_ERROR "liblzma not found: install it (Debian: liblzma-dev), or run scripts/fetch-xz.sh "
      "and pass -DOVP_LZMA_SOURCE=<the folder it prints>")
  endif()
  return()
endif()

set(ovp_xz ${OVP_LZMA_SOURCE}/src/liblzma)
if(NOT EXISTS ${ovp_xz}/api/lzma.h)
  message(FATAL_ERROR "OVP_LZMA_SOURCE=${OVP_LZMA_SOURCE} holds no src/liblzma/api/lzma.h")
endif()
enable_language(C)
add_library(ovp_xz STATIC
  ${ovp_xz}/common/common.c
  ${ovp_xz}/common/block_util.c
  ${ovp_xz}/common/filter_common.c
  ${ovp_xz}/common/filter_decoder.c
  ${ovp_xz}/common/filter_flags_decoder.c
  ${ovp_xz}/common/filter_buffer_decoder.c
  ${ovp_xz}/common/block_decoder.c
  ${ovp_xz}/common/block_header_decoder.c
  ${ovp_xz}/common/block_buffer_decoder.c
  ${ovp_xz}/common/index_hash.c
  ${ovp_xz}/common/stream_decoder.c
  ${ovp_xz}/common/stream_buffer_decoder.c
  ${ovp_xz}/common/stream_flags_common.c
  ${ovp_xz}/common/stream_flags_decoder.c
  ${ovp_xz}/common/alone_decoder.c
  ${ovp_xz}/common/auto_decoder.c
  ${ovp_xz}/common/vli_decoder.c
  ${ovp_xz}/common/vli_size.c
  ${ovp_xz}/check/check.c
  ${ovp_xz}/check/crc32_fast.c
  ${ovp_xz}/check/crc32_table.c
  ${ovp_xz}/check/crc64_fast.c
  ${ovp_xz}/check/crc64_table.c
  ${ovp_xz}/check/sha256.c
  ${ovp_xz}/lz/lz_decoder.c
  ${ovp_xz}/lzma/lzma_decoder.c
  ${ovp_xz}/lzma/lzma2_decoder.c)
target_include_directories(ovp_xz
  PUBLIC ${ovp_xz}/api
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/xz ${OVP_LZMA_SOURCE}/src/common
    ${ovp_xz}/common ${ovp_xz}/check ${ovp_xz}/lz ${ovp_xz}/lzma ${ovp_xz}/rangecoder
    ${ovp_xz}/delta ${ovp_xz}/simple)
target_compile_definitions(ovp_xz PUBLIC LZMA_API_STATIC PRIVATE HAVE_CONFIG_H)
set_target_properties(ovp_xz PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)
# The release's own code, as it is: its warnings are not this project's.
target_compile_options(ovp_xz PRIVATE $<IF:$<C_COMPILER_ID:MSVC>,/w,-w>)
add_library(LibLZMA::LibLZMA ALIAS ovp_xz)
