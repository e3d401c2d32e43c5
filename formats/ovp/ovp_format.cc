#include "formats/ovp/ovp_format.h"

#include "cartridge/layout.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ovp {

namespace {

// Copies the `size` bytes of a field at `offset` from the first `held` bytes
// of an image; whatever lies beyond them is zero. True when all were held.
bool take_field(const std::uint8_t* head, std::size_t held, std::size_t offset, std::uint8_t* out,
                std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out[i] = offset + i < held ? head[offset + i] : 0;
  return offset + size <= held;
}

}  // namespace

ImageOrder detect_image_order(const std::uint8_t first_bytes[kOrderSignatureSize]) {
  // The two of the three layouts (cartridge/layout.h) that patches are made for.
  const ImageLayout layout = detect_image_layout(first_bytes);
  return layout == ImageLayout::LittleEndian ? ImageLayout::None : layout;
}

ImageLayout layout_of_image_format(std::uint8_t image_format) {
  if (image_format == kFormatBigEndian) return ImageLayout::BigEndian;
  if (image_format == kFormatPairSwapped) return ImageLayout::PairSwapped;
  return ImageLayout::None;
}

std::uint8_t image_format_of(ImageOrder order) {
  return order == ImageOrder::PairSwapped ? kFormatPairSwapped : kFormatBigEndian;
}

IdentityRead identity_of_header(const std::uint8_t* head, std::size_t size, ImageOrder order) {
  const bool swapped = order == ImageOrder::PairSwapped;
  IdentityRead read;
  ImageIdentity& id = read.identity;

  // Cartridge ID: two bytes, exchanged in a pair-swapped image.
  read.has_cartridge_id = take_field(head, size, kCartridgeIdOffset, id.cartridge_id, kCartridgeIdSize);
  if (swapped) std::swap(id.cartridge_id[0], id.cartridge_id[1]);

  // Country code: the byte that the pair swap moves from 0x3E to 0x3F.
  read.has_country_code = take_field(head, size, swapped ? kCountryCodeOffsetPairSwapped : kCountryCodeOffset,
                                     &id.country_code, kCountryCodeSize);

  // Checksum words: eight bytes, each pair exchanged in a pair-swapped image.
  read.has_checksum = take_field(head, size, kChecksumOffset, id.checksum, kChecksumSize);
  if (swapped) {
    for (std::size_t i = 0; i < kChecksumSize; i += 2) std::swap(id.checksum[i], id.checksum[i + 1]);
  }
  return read;
}

IdentityRead read_image_identity(std::FILE* image, ImageOrder order) {
  std::uint8_t head[kCartridgeHeaderSize];
  std::size_t held = 0;
  bool failed = std::fseek(image, 0, SEEK_SET) != 0;
  if (!failed) {
    held = std::fread(head, 1, sizeof head, image);
    failed = std::ferror(image) != 0;
  }
  IdentityRead read = identity_of_header(head, held, order);
  read.read_failed = failed;
  std::clearerr(image);
  std::fseek(image, 0, SEEK_SET);
  return read;
}

void encode_patch_header(std::string_view description, std::uint8_t out[kPatchHeaderSize]) {
  std::memcpy(out, kSignature, kSignatureSize);
  out[kSignatureSize] = kPatchType;
  out[kSignatureSize + 1] = kEncodingMethod;
  std::uint8_t* field = out + kSignatureSize + 2;
  std::memset(field, ' ', kDescriptionSize);
  std::memcpy(field, description.data(), std::min(description.size(), kDescriptionSize));
}

void encode_image_block(const ImageBlock& block, std::uint8_t out[kImageBlockSize]) {
  std::uint8_t* p = out;
  *p++ = block.image_format;
  std::memcpy(p, block.identity.cartridge_id, kCartridgeIdSize);
  p += kCartridgeIdSize;
  *p++ = block.identity.country_code;
  std::memcpy(p, block.identity.checksum, kChecksumSize);
  p += kChecksumSize;
  std::memset(p, 0, kReservedSize);
}

}  // namespace ovp
