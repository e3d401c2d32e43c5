// The three layouts in which Nintendo 64 cartridge images are stored, and the
// conversions between them.
//
// A dump is a byte copy of the cartridge's ROM; tools and dumpers store it in
// one of three layouts, told apart only by the first four bytes (extensions
// are not reliable):
//
//   BigEndian     80 37 12 40   as the console reads it                 .z64
//   PairSwapped   37 80 40 12   bytes 2k and 2k+1 exchanged             .v64
//   LittleEndian  40 12 37 80   bytes 4k..4k+3 reversed (little-endian  .n64
//                               32-bit words)
//
// Converting between two layouts rearranges bytes within units: 2 bytes
// between BigEndian and PairSwapped, 4 bytes when LittleEndian is one of the
// two (PairSwapped to LittleEndian is a 16-bit rotation of each word). The
// bytes after the last whole unit of a file, if its length is not a multiple
// of the unit, stay as they stand. Every conversion therefore has the reverse
// conversion as its exact inverse, whatever the length.
//
#ifndef OVP_CARTRIDGE_LAYOUT_H_
#define OVP_CARTRIDGE_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>


namespace ovp {

// The first bytes of an image, which tell its layout.
inline constexpr std::size_t kOrderSignatureSize = 4;

enum class ImageLayout {
  None,          // the first four bytes are none of the three signatures
  BigEndian,
  PairSwapped,
  LittleEndian,  // little-endian 32-bit words
};

// The layout told by an image's first four bytes, or None for any other bytes.
ImageLayout detect_image_layout(const std::uint8_t first_bytes[kOrderSignatureSize]);

// The name shown for a layout: "BigEndian", "PairSwapped", "LittleEndian",
// or "unknown" for None.
const char* layout_name(ImageLayout layout);

// The usual extension of a layout, with its dot (".z64", ".v64", ".n64"), or
// "" for None.
const char* layout_extension(ImageLayout layout);

// Converts `size` bytes at `data`, in place, from layout `from` to layout
// `to`. None is taken as BigEndian (its bytes as they stand). `data` must
// begin a unit of the file (an offset that is a multiple of 4, normally 0),
// and the bytes after its last whole unit are kept: so a buffer that ends
// before the file does must hold whole words (a multiple of 4 bytes), and
// the last buffer of a file ends where the file ends.
void convert_layout(std::uint8_t* data, std::size_t size, ImageLayout from, ImageLayout to);

// The position, in a file of `file_size` bytes stored in `layout`, of the
// byte that a BigEndian image holds at `offset` (below `file_size`).
std::int64_t layout_position(std::int64_t offset, std::int64_t file_size, ImageLayout layout);

enum class ConvertStatus {
  Ok,
  ReadError,   // reading `in` failed (not its end)
  WriteError,  // writing or flushing `out` failed
};

// Copies `in`, from where it stands to its end, to `out` converted from
// layout `from` to layout `to`, through a fixed buffer, and flushes `out`.
// `in` must stand at a multiple of 4 bytes from the image's start (normally
// the start itself). Neither file is closed.
ConvertStatus convert_file(std::FILE* in, std::FILE* out, ImageLayout from, ImageLayout to);

// Big-endian 32-bit words, byte by byte, as the cartridge header holds them.
inline std::uint32_t get_be32(const std::uint8_t* in) {
  return std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 |
         std::uint32_t{in[3]};
}
inline void put_be32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

}  // namespace ovp

#endif  // OVP_CARTRIDGE_LAYOUT_H_
