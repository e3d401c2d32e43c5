// LZMA: xdelta3's xz streams, one per section kind for the whole file.
//
// A section's payload continues the kind's stream where the last section of
// that kind left it, and must give exactly the section's decompressed size
// and be used up by it. The stream never ends inside a file: its end, like
// any other code, is a fault.
#include <lzma.h>

#include "formats/vcdiff/secondary.h"

namespace ovp::vcdiff {

namespace {

// The liblzma decoder's memory limit: room for the largest preset's dictionary.
constexpr std::uint64_t kLzmaMemoryLimit = std::uint64_t{128} << 20;

}  // namespace

struct LzmaStream::Stream {
  lzma_stream stream = LZMA_STREAM_INIT;
  bool started = false;
};

LzmaStream::LzmaStream() : stream_(new Stream) {}

LzmaStream::~LzmaStream() {
  if (stream_->started) lzma_end(&stream_->stream);
}

bool LzmaStream::decode(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size) {
  lzma_stream& s = stream_->stream;
  if (!stream_->started) {
    if (lzma_stream_decoder(&s, kLzmaMemoryLimit, 0) != LZMA_OK) return false;
    stream_->started = true;
  }
  s.next_in = in;
  s.avail_in = in_size;
  s.next_out = out;
  s.avail_out = out_size;
  while (s.avail_out > 0) {
    const std::size_t in_before = s.avail_in;
    const std::size_t out_before = s.avail_out;
    if (lzma_code(&s, LZMA_RUN) != LZMA_OK) return false;
    if (s.avail_in == in_before && s.avail_out == out_before) return false;  // payload used up
  }
  return s.avail_in == 0;
}

}  // namespace ovp::vcdiff
