#include "format/ovp_format.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ovp {

namespace {

constexpr std::uint8_t kBigEndianSignature[kOrderSignatureSize] = {0x80, 0x37, 0x12, 0x40};
constexpr std::uint8_t kPairSwappedSignature[kOrderSignatureSize] = {0x37, 0x80, 0x40, 0x12};

// Reads `size` bytes at `offset`; whatever lies beyond the end stays zero.
// True when all of them were read; a read error is noted in `*failed`.
bool read_field(std::FILE* image, long offset, std::uint8_t* out, std::size_t size, bool* failed) {
  std::memset(out, 0, size);
  if (std::fseek(image, offset, SEEK_SET) != 0) {
    *failed = true;
    return false;
  }
  const bool whole = std::fread(out, 1, size, image) == size;
  if (std::ferror(image)) *failed = true;
  return whole;
}

}  // namespace

ImageOrder detect_image_order(const std::uint8_t first_bytes[kOrderSignatureSize]) {
  if (std::memcmp(first_bytes, kBigEndianSignature, kOrderSignatureSize) == 0)
    return ImageOrder::BigEndian;
  if (std::memcmp(first_bytes, kPairSwappedSignature, kOrderSignatureSize) == 0)
    return ImageOrder::PairSwapped;
  return ImageOrder::None;
}

std::uint8_t image_format_of(ImageOrder order) {
  return order == ImageOrder::PairSwapped ? kFormatPairSwapped : kFormatBigEndian;
}

IdentityRead read_image_identity(std::FILE* image, ImageOrder order) {
  const bool swapped = order == ImageOrder::PairSwapped;
  IdentityRead read;
  ImageIdentity& id = read.identity;

  // Cartridge ID: two bytes, exchanged in a pair-swapped image.
  read.has_cartridge_id = read_field(image, kCartridgeIdOffset, id.cartridge_id, kCartridgeIdSize, &read.read_failed);
  if (swapped) std::swap(id.cartridge_id[0], id.cartridge_id[1]);

  // Country code: the byte that the pair swap moves from 0x3E to 0x3F.
  read.has_country_code =
      read_field(image, swapped ? kCountryCodeOffsetPairSwapped : kCountryCodeOffset,
                 &id.country_code, kCountryCodeSize, &read.read_failed);

  // Checksum words: eight bytes, each pair exchanged in a pair-swapped image.
  read.has_checksum = read_field(image, kChecksumOffset, id.checksum, kChecksumSize, &read.read_failed);
  if (swapped) {
    for (std::size_t i = 0; i < kChecksumSize; i += 2) std::swap(id.checksum[i], id.checksum[i + 1]);
  }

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
