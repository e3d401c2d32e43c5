/* What the decoder half of liblzma needs to know about the system it is
   compiled for, written by hand for the targets built from source here
   (MinGW-w64 and emscripten, both with a C99 library, both little-endian;
   anything else given -DOVP_LZMA_SOURCE).
   Only the xz stream decoder and the raw LZMA1/LZMA2 decoders are built;
   every integrity check a stream may name is there (CRC-32, CRC-64,
   SHA-256), so that any stream the xz command writes decodes. No threads:
   the decoder runs in the caller's thread. */
#define HAVE_STDBOOL_H 1
#define HAVE__BOOL 1
#define HAVE_STDINT_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_LIMITS_H 1
#define HAVE_STRING_H 1
#define HAVE_MEMORY_H 1
/* Read only where <stdint.h> gives no SIZE_MAX. */
#if defined(__SIZEOF_SIZE_T__)
#define SIZEOF_SIZE_T __SIZEOF_SIZE_T__
#elif defined(_WIN64)
#define SIZEOF_SIZE_T 8
#else
#define SIZEOF_SIZE_T 4
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define WORDS_BIGENDIAN 1
#endif
/* A static library: nothing to export. */
#define HAVE_VISIBILITY 0

#define HAVE_CHECK_CRC32 1
#define HAVE_CHECK_CRC64 1
#define HAVE_CHECK_SHA256 1
#define HAVE_DECODER_LZMA1 1
#define HAVE_DECODER_LZMA2 1
