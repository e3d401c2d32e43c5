// The cartridge header: the first 0x40 bytes of an image. Offsets are those of
// the BigEndian image; an image in another layout is read converted.
//
//   0x00  4  signature (bus settings), which tells the layout
//   0x10  4  CRC1, the boot checksum's first word, big-endian
//   0x14  4  CRC2, its second word
//   0x20 20  name, ASCII or Shift-JIS, padded with spaces
//   0x3B  1  media type
//   0x3C  2  cartridge ID, two characters
//   0x3E  1  country code (destination)
//   0x3F  1  release number, 0 for the first
#ifndef OVP_CARTRIDGE_CARTRIDGE_H_
#define OVP_CARTRIDGE_CARTRIDGE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "cartridge/layout.h"

namespace ovp {

// The cartridge header: the first bytes of an image.
inline constexpr std::size_t kCartridgeHeaderSize = 0x40;
// The checksum words, CRC1 and CRC2 (what OVP patches record as the checksum).
inline constexpr long kChecksumOffset = 0x10;
inline constexpr std::size_t kChecksumSize = 8;
inline constexpr long kCartridgeIdOffset = 0x3C;
inline constexpr std::size_t kCartridgeIdSize = 2;
inline constexpr long kCountryCodeOffset = 0x3E;             // BigEndian
inline constexpr long kCountryCodeOffsetPairSwapped = 0x3F;  // where a PairSwapped file holds it
inline constexpr std::size_t kCountryCodeSize = 1;
inline constexpr std::size_t kCrc1Offset = static_cast<std::size_t>(kChecksumOffset);  // 0x10
inline constexpr std::size_t kCrc2Offset = kCrc1Offset + 4;                            // 0x14
inline constexpr std::size_t kNameOffset = 0x20;
inline constexpr std::size_t kNameSize = 20;
inline constexpr std::size_t kMediaTypeOffset = 0x3B;
inline constexpr std::size_t kReleaseOffset = 0x3F;

struct CartridgeHeader {
  ImageLayout layout = ImageLayout::None;  // from the first four bytes
  bool complete = false;  // all 0x40 bytes were given; missing ones read as 0x00
  std::uint32_t crc1 = 0;
  std::uint32_t crc2 = 0;
  std::string name;  // the name's bytes, trailing spaces and NULs removed
  std::uint8_t media_type = 0;
  std::uint8_t cartridge_id[kCartridgeIdSize] = {};
  std::uint8_t country_code = 0;
  std::uint8_t release = 0;
};

// The header facts of an image whose first `size` bytes are at `image`, in
// whichever layout its first four bytes tell (None is read as BigEndian).
CartridgeHeader read_cartridge_header(const std::uint8_t* image, std::size_t size);

// What a media type byte means ("cartridge", "cartridge with expansion disk",
// "disk", "expansion disk", "arcade"), or nullptr for any other byte.
const char* media_type_name(std::uint8_t media_type);

// The region a country code stands for ("North America", "Japan", "Europe",
// "Germany", ...), or nullptr for any other code: show that one as its
// character and hex value rather than guess.
const char* region_name(std::uint8_t country_code);

}  // namespace ovp

#endif  // OVP_CARTRIDGE_CARTRIDGE_H_
