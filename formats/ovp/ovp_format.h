// The OVP patch format, version "OVP10", and the facts about Nintendo 64
// cartridge images that both programs rest on.
//
// Constraints. A patch is written once, front to back, and read once, front to
// back; nobody seeks in it. It describes images of less than 2 GiB: its two
// 32-bit fields are little-endian and held as signed values. There is no record
// count, no length field and no end marker: the records run to the end of the
// file, and fewer than four bytes where an offset is due end them (one to three
// stray bytes there are ignored).
//
// Layout (offsets in the patch file):
//   0  PatchHeader   5  signature        "OVP10"
//                    1  patch_type       1
//                    1  encoding_method  0
//                   50  description      text, then spaces up to 50 bytes
//  57  ImageBlock    1  image_format     1 = BigEndian, 0 = PairSwapped
//                    2  cartridge_id     ImageIdentity (11 bytes),
//                    1  country_code     always in BigEndian order
//                    8  checksum
//                    5  reserved         0x00, or the integrity field:
//                       69  4  CRC-32 of the whole patch, taken with these
//                              five bytes as zeros, little-endian
//                       73  1  0x01: the CRC above is present
//  74  TargetSize    4  length of the patched image, little-endian
//  78  records, to the end of the file:
//      DataRecord    4 offset, 1 length (1..255), length data bytes
//      FillRecord    4 offset, 1 length (0), 1 fill_byte, 1 repeat_count
//
// Record offsets are absolute image positions in the order of the image named
// by image_format; record bytes are written into the image as they stand.
//
// Integrity. Readers that know nothing of it pass over the reserved bytes
// unread, so a patch with the field applies everywhere, and a patch without it
// (all five bytes zero) is applied as it always was. A reader that knows it
// checks the CRC when the marker is 0x01 and the CRC bytes are not all zero.
//
// Images. The first four bytes tell the order: 80 37 12 40 is BigEndian,
// 37 80 40 12 is PairSwapped (every aligned pair of bytes exchanged). Of the
// cartridge header only the checksum words (0x10-0x17), the cartridge ID
// (0x3C-0x3D) and the country code (0x3E, or 0x3F when PairSwapped) are read.
#ifndef OVP_FORMATS_OVP_OVP_FORMAT_H_
#define OVP_FORMATS_OVP_OVP_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "cartridge/cartridge.h"
#include "cartridge/layout.h"

namespace ovp {

// PatchHeader.
inline constexpr char kSignature[] = "OVP10";
inline constexpr std::size_t kSignatureSize = 5;
inline constexpr std::uint8_t kPatchType = 1;
inline constexpr std::uint8_t kEncodingMethod = 0;
inline constexpr std::size_t kDescriptionSize = 50;
inline constexpr std::size_t kPatchHeaderSize = kSignatureSize + 2 + kDescriptionSize;  // 57

// ImageBlock.
inline constexpr std::uint8_t kFormatPairSwapped = 0;
inline constexpr std::uint8_t kFormatBigEndian = 1;
inline constexpr std::size_t kIdentitySize = kCartridgeIdSize + kCountryCodeSize + kChecksumSize;  // 11
inline constexpr std::size_t kReservedSize = 5;
inline constexpr std::size_t kImageBlockSize = 1 + kIdentitySize + kReservedSize;  // 17
inline constexpr std::size_t kReservedOffset = kPatchHeaderSize + 1 + kIdentitySize;  // 69
// The integrity field in the reserved bytes: the CRC, then the marker.
inline constexpr std::size_t kIntegrityCrcOffset = kReservedOffset;        // 69, 4 bytes
inline constexpr std::size_t kIntegrityMarkerOffset = kReservedOffset + 4;  // 73
inline constexpr std::uint8_t kIntegrityMarker = 0x01;

// TargetSize and records.
inline constexpr std::size_t kTargetSizeSize = 4;
inline constexpr std::size_t kTargetSizeOffset = kPatchHeaderSize + kImageBlockSize;  // 74
inline constexpr std::size_t kFixedPartSize = kTargetSizeOffset + kTargetSizeSize;      // 78
inline constexpr std::size_t kOffsetSize = 4;
inline constexpr std::size_t kMaxDataLength = 255;
inline constexpr std::size_t kDataRecordHeaderSize = kOffsetSize + 1;  // offset, length
inline constexpr std::size_t kFillRecordSize = kOffsetSize + 3;        // offset, 0, fill, repeat
// Sizes and offsets are signed 32-bit: an image of this many bytes or more
// cannot be described.
inline constexpr std::int64_t kMaxImageSize = std::int64_t{1} << 31;

// The orders that OVPMAKE and OVPFIX tell apart: the layouts that patches are
// made for, BigEndian and PairSwapped, or None (a LittleEndian image among
// them). One enum with the cartridge's layouts (cartridge/layout.h).
using ImageOrder = ImageLayout;

// The identity of an image, always in BigEndian order.
struct ImageIdentity {
  std::uint8_t cartridge_id[kCartridgeIdSize] = {};
  std::uint8_t country_code = 0;
  std::uint8_t checksum[kChecksumSize] = {};
};

struct PatchHeader {
  std::uint8_t patch_type = kPatchType;
  std::uint8_t encoding_method = kEncodingMethod;
  std::uint8_t description[kDescriptionSize] = {};
};

struct ImageBlock {
  std::uint8_t image_format = kFormatBigEndian;
  ImageIdentity identity;
};

struct DataRecord {
  std::int32_t offset = 0;
  std::uint8_t length = 0;  // 1 to 255
  const std::uint8_t* data = nullptr;
};

struct FillRecord {
  std::int32_t offset = 0;
  std::uint8_t fill_byte = 0;
  std::uint8_t repeat_count = 0;
};

// The layout a patch's image_format byte names: BigEndian or PairSwapped, or
// None for the other values (which OVPFIX lets either order pass).
ImageLayout layout_of_image_format(std::uint8_t image_format);

// Little-endian 32-bit fields, byte by byte.
inline void put_le32(std::uint8_t* out, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
  out[2] = static_cast<std::uint8_t>(v >> 16);
  out[3] = static_cast<std::uint8_t>(v >> 24);
}
inline std::int32_t get_le32(const std::uint8_t* in) {
  const std::uint32_t v = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 |
                          std::uint32_t{in[2]} << 16 | std::uint32_t{in[3]} << 24;
  return static_cast<std::int32_t>(v);
}

// The order told by an image's first four bytes: BigEndian, PairSwapped, or
// None for any other bytes (LittleEndian words among them).
ImageOrder detect_image_order(const std::uint8_t first_bytes[kOrderSignatureSize]);

// The image_format byte that a patch made from an image of this order holds.
std::uint8_t image_format_of(ImageOrder order);

// The identity read from an image, with which fields the image held whole.
// Bytes of a field that lie beyond the image's end are 0x00.
struct IdentityRead {
  ImageIdentity identity;
  bool has_cartridge_id = false;
  bool has_country_code = false;
  bool has_checksum = false;
  bool read_failed = false;  // a read failed: the fields say nothing
};

// The identity held in an image's first `size` bytes (the cartridge header,
// or as much of it as the image holds), for the given order (None is read as
// BigEndian).
IdentityRead identity_of_header(const std::uint8_t* head, std::size_t size, ImageOrder order);

// Reads the identity of an open image of the given order (None is read as
// BigEndian) and leaves the image positioned at its first byte.
IdentityRead read_image_identity(std::FILE* image, ImageOrder order);

// The 57 bytes of a PatchHeader: signature, type, method and the description
// field, which holds the first 50 bytes of the text and spaces after them.
void encode_patch_header(std::string_view description, std::uint8_t out[kPatchHeaderSize]);

// The 17 bytes of an ImageBlock, reserved bytes zero.
void encode_image_block(const ImageBlock& block, std::uint8_t out[kImageBlockSize]);

}  // namespace ovp

#endif  // OVP_FORMATS_OVP_OVP_FORMAT_H_
