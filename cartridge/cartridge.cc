/*
 * Decodes the start of an image into a CartridgeHeader and puts names to its media type and
 * country bytes. read_cartridge_header converts a zeroed local copy to BigEndian, so the fixed
 * offsets hold for each layout and the caller's bytes stay unchanged.
 */
#include "cartridge/cartridge.h"

#include <algorithm>
#include <cstring>

namespace ovp {

CartridgeHeader read_cartridge_header(const std::uint8_t* image, std::size_t size) {
  CartridgeHeader header;
  // The header in BigEndian: whole words, so the conversion is the file's own.
  std::uint8_t h[kCartridgeHeaderSize] = {};
  // Bounds the copy for a short image; what is missing stays zero in h and complete becomes false.
  const std::size_t held = std::min(size, kCartridgeHeaderSize);
  if (held > 0) std::memcpy(h, image, held);
  header.complete = held == kCartridgeHeaderSize;
  header.layout = held >= kOrderSignatureSize ? detect_image_layout(h) : ImageLayout::None;
  convert_layout(h, held, header.layout, ImageLayout::BigEndian);

  header.crc1 = get_be32(h + kCrc1Offset);
  header.crc2 = get_be32(h + kCrc2Offset);
  // Trims from the end only, so inner spaces stay: "AB" and 18 spaces give size 2, and a name of
  // nothing but padding gives an empty string.
  std::size_t name_size = kNameSize;
  while (name_size > 0 && (h[kNameOffset + name_size - 1] == ' ' || h[kNameOffset + name_size - 1] == 0))
    --name_size;
  header.name.assign(reinterpret_cast<const char*>(h + kNameOffset), name_size);
  header.media_type = h[kMediaTypeOffset];
  std::memcpy(header.cartridge_id, h + kCartridgeIdOffset, kCartridgeIdSize);
  header.country_code = h[kCountryCodeOffset];
  header.release = h[kReleaseOffset];
  return header;
}

const char* media_type_name(std::uint8_t media_type) {
  switch (media_type) {
    case 'N':
      return "cartridge";
    case 'C':
      return "cartridge with expansion disk";
    case 'D':
      return "disk";
    case 'E':
      return "expansion disk";
    case 'Z':
      return "arcade";
  }
  return nullptr;
}

const char* region_name(std::uint8_t country_code) {
  switch (country_code) {
    case 'E':
      return "North America";
    case 'J':
      return "Japan";
    case 'P':
      return "Europe";
    case 'D':
      return "Germany";
    case 'F':
      return "France";
    case 'I':
      return "Italy";
    case 'S':
      return "Spain";
    case 'U':
      return "Australia";
    case 'X':
    case 'Y':
      return "Europe (other languages)";
  }
  return nullptr;
}

}  // namespace ovp
