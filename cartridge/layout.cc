#include "cartridge/layout.h"

#include <cstring>
#include <memory>
#include <utility>

namespace ovp {

namespace {

constexpr std::uint8_t kSignatures[][kOrderSignatureSize] = {
    {0x80, 0x37, 0x12, 0x40},  // BigEndian
    {0x37, 0x80, 0x40, 0x12},  // PairSwapped
    {0x40, 0x12, 0x37, 0x80},  // LittleEndian
};

// The bytes that convert_file moves at a time: whole words, 64 KiB.
constexpr std::size_t kConvertBufferSize = std::size_t{1} << 16;

// What a conversion does to each unit of the file.
enum class Rearrangement {
  Keep,       // the same layout
  SwapPairs,  // 01 23 -> 10 32, units of 2 bytes
  Reverse,    // 0123 -> 3210
  Rotate,     // 0123 -> 2301
};

// Each layout as the exchange of bytes within a word that makes it from
// BigEndian. The three exchanges are their own inverses, and any two of them
// make the third.
Rearrangement from_big_endian(ImageLayout layout) {
  switch (layout) {
    case ImageLayout::PairSwapped:
      return Rearrangement::SwapPairs;
    case ImageLayout::LittleEndian:
      return Rearrangement::Reverse;
    case ImageLayout::None:
    case ImageLayout::BigEndian:
      break;
  }
  return Rearrangement::Keep;
}

Rearrangement between(ImageLayout from, ImageLayout to) {
  const Rearrangement a = from_big_endian(from);
  const Rearrangement b = from_big_endian(to);
  if (a == b) return Rearrangement::Keep;
  if (a == Rearrangement::Keep) return b;
  if (b == Rearrangement::Keep) return a;
  return Rearrangement::Rotate;  // SwapPairs and Reverse, either way round
}

// A word as it stands in memory, whatever the host's byte order: the
// rearrangements below move bytes, not bits of a number, so they read the
// same on either host.
inline std::uint32_t load(const std::uint8_t* p) {
  std::uint32_t x;
  std::memcpy(&x, p, 4);
  return x;
}
inline void store(std::uint8_t* p, std::uint32_t x) { std::memcpy(p, &x, 4); }

inline std::uint32_t swap_pairs(std::uint32_t x) { return (x & 0x00FF00FFu) << 8 | (x >> 8 & 0x00FF00FFu); }
inline std::uint32_t reverse(std::uint32_t x) {
  return x << 24 | (x & 0xFF00u) << 8 | (x >> 8 & 0xFF00u) | x >> 24;
}
inline std::uint32_t rotate(std::uint32_t x) { return x << 16 | x >> 16; }

template <std::uint32_t (*Rearrange)(std::uint32_t)>
void rearrange_words(std::uint8_t* data, std::size_t words) {
  for (std::size_t i = 0; i < words; ++i) store(data + 4 * i, Rearrange(load(data + 4 * i)));
}

}  // namespace

ImageLayout detect_image_layout(const std::uint8_t first_bytes[kOrderSignatureSize]) {
  const ImageLayout layouts[] = {ImageLayout::BigEndian, ImageLayout::PairSwapped, ImageLayout::LittleEndian};
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::memcmp(first_bytes, kSignatures[i], kOrderSignatureSize) == 0) return layouts[i];
  }
  return ImageLayout::None;
}

const char* layout_name(ImageLayout layout) {
  switch (layout) {
    case ImageLayout::BigEndian:
      return "BigEndian";
    case ImageLayout::PairSwapped:
      return "PairSwapped";
    case ImageLayout::LittleEndian:
      return "LittleEndian";
    case ImageLayout::None:
      break;
  }
  return "unknown";
}

const char* layout_extension(ImageLayout layout) {
  switch (layout) {
    case ImageLayout::BigEndian:
      return ".z64";
    case ImageLayout::PairSwapped:
      return ".v64";
    case ImageLayout::LittleEndian:
      return ".n64";
    case ImageLayout::None:
      break;
  }
  return "";
}

void convert_layout(std::uint8_t* data, std::size_t size, ImageLayout from, ImageLayout to) {
  const std::size_t words = size / 4;
  switch (between(from, to)) {
    case Rearrangement::Keep:
      return;
    case Rearrangement::SwapPairs:
      rearrange_words<swap_pairs>(data, words);
      // A last pair in a partial word is still a whole unit.
      if (size % 4 >= 2) std::swap(data[4 * words], data[4 * words + 1]);
      return;
    case Rearrangement::Reverse:
      rearrange_words<reverse>(data, words);
      return;
    case Rearrangement::Rotate:
      rearrange_words<rotate>(data, words);
      return;
  }
}

std::int64_t layout_position(std::int64_t offset, std::int64_t file_size, ImageLayout layout) {
  switch (from_big_endian(layout)) {
    case Rearrangement::SwapPairs:
      return (offset | 1) < file_size ? offset ^ 1 : offset;
    case Rearrangement::Reverse:
      return (offset | 3) < file_size ? offset ^ 3 : offset;
    case Rearrangement::Keep:
    case Rearrangement::Rotate:
      break;
  }
  return offset;
}

ConvertStatus convert_file(std::FILE* in, std::FILE* out, ImageLayout from, ImageLayout to) {
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kConvertBufferSize]);
  for (;;) {
    // Fill the buffer whole, so that only the file's last piece can hold a
    // partial unit.
    std::size_t got = 0;
    bool at_end = false;
    while (got < kConvertBufferSize) {
      const std::size_t n = std::fread(buffer.get() + got, 1, kConvertBufferSize - got, in);
      got += n;
      if (std::ferror(in)) return ConvertStatus::ReadError;
      if (n == 0 || std::feof(in)) {
        at_end = true;
        break;
      }
    }
    convert_layout(buffer.get(), got, from, to);
    if (got > 0 && std::fwrite(buffer.get(), 1, got, out) != got) return ConvertStatus::WriteError;
    if (at_end) break;
  }
  if (std::fflush(out) != 0 || std::ferror(out)) return ConvertStatus::WriteError;
  return ConvertStatus::Ok;
}

}  // namespace ovp
