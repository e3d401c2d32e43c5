// The secondary decoders of xdelta3's VCDIFF sections: DJW (static Huffman,
// every section on its own), FGK (adaptive Huffman, one model per section
// kind for the whole file) and LZMA (an xz stream per section kind for the
// whole file). A section's decompressed size is known before it is decoded
// (its size integer); the payload must yield exactly that many bytes and be
// used up exactly (DJW and FGK: with zero padding bits).
#ifndef OVP_FORMATS_VCDIFF_SECONDARY_H_
#define OVP_FORMATS_VCDIFF_SECONDARY_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ovp::vcdiff {

// Decodes the DJW payload `in` into exactly `out_size` bytes at `out`.
// False on any fault: a bad table, a code that is not in it, too few bits,
// bits left over or nonzero padding.
bool djw_decode(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size);

// One section kind's adaptive model, alive for the whole file. Copyable, so
// that a decoder can keep the state before a window and retry it.
class FgkModel {
 public:
  FgkModel();
  FgkModel(const FgkModel&);
  FgkModel& operator=(const FgkModel&);
  ~FgkModel();
  // Decodes the FGK payload `in` into exactly `out_size` bytes at `out`,
  // updating the model. False on any fault.
  bool decode(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size);
  // Feeds bytes that were stored uncompressed through the model's update
  // (the encoder models every section of 10 bytes or more).
  void update(const std::uint8_t* bytes, std::size_t size);

 private:
  struct Tree;
  std::unique_ptr<Tree> tree_;
};

// One section kind's xz stream, alive for the whole file; its decoder holds
// at most 128 MiB (the largest preset's dictionary and its tables).
class LzmaStream {
 public:
  LzmaStream();
  LzmaStream(const LzmaStream&) = delete;
  LzmaStream& operator=(const LzmaStream&) = delete;
  ~LzmaStream();
  // Continues the stream over the payload `in`, which must give exactly
  // `out_size` bytes at `out` and be used up. False on any fault, the
  // stream's end included.
  bool decode(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace ovp::vcdiff

#endif  // OVP_FORMATS_VCDIFF_SECONDARY_H_
