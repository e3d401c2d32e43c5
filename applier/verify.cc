// Before a byte of the image changes: the patch must be one that this program
// can process, and the image the one that the patch was made from. The tests
// run in the order of the patch's fields; each failing test that ends the run
// keeps every later one from running, and nothing passes on bytes that were
// not read.
#include <cstring>

#include "applier/applier.h"
#include "applier/messages.h"
#include "common/platform.h"
#include "format/ovp_format.h"

namespace ovp::applier {

void check_patch_header() {
  // Signature.
  std::uint8_t signature[kSignatureSize];
  if (patch_read(signature, sizeof signature) != sizeof signature ||
      std::memcmp(signature, kSignature, kSignatureSize) != 0)
    fail(msg::kNotAPatch);

  // Patch type and encoding method.
  PatchHeader header;
  patch_read_field(&header.patch_type, 1);
  if (header.patch_type != kPatchType) fail(msg::kWrongPatchType);
  patch_read_field(&header.encoding_method, 1);
  if (header.encoding_method != kEncodingMethod) fail(msg::kWrongEncoding);

  // Description, shown up to its first zero byte, with every other control
  // byte as '?', so that a patch cannot steer the user's terminal.
  char description[kDescriptionSize + 1];
  patch_read_field(description, kDescriptionSize);
  description[kDescriptionSize] = '\0';
  for (char& c : description) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte != 0 && byte < 0x20) || byte == 0x7F) c = '?';
  }
  if (!quiet) {
    std::printf(msg::kDescription, description);
    std::fflush(stdout);
  }
}

void check_image(bool force) {
  // Format: the image's order against the patch's image_format byte.
  std::uint8_t first[kOrderSignatureSize] = {};
  const std::int64_t got = read_at(image.file(), 0, first, sizeof first);
  if (got < 0) fail(msg::kReadFailed);
  const bool has_signature = got == static_cast<std::int64_t>(sizeof first);
  ImageBlock block;
  patch_read_field(&block.image_format, 1);
  const ImageOrder order = has_signature && detect_image_order(first) == ImageOrder::PairSwapped
                               ? ImageOrder::PairSwapped
                               : ImageOrder::BigEndian;
  const bool format_fits = order == ImageOrder::PairSwapped ? block.image_format != kFormatBigEndian
                                                            : block.image_format != kFormatPairSwapped;
  if (!has_signature || !format_fits) fail(msg::kWrongFormat);

  // The image's identity, in BigEndian order, field by field against the patch's.
  const IdentityRead found = read_image_identity(image.file(), order);
  if (found.read_failed) fail(msg::kReadFailed);
  ImageIdentity& patch = block.identity;

  patch_read_field(patch.cartridge_id, kCartridgeIdSize);
  if (!found.has_cartridge_id ||
      std::memcmp(patch.cartridge_id, found.identity.cartridge_id, kCartridgeIdSize) != 0)
    fail(msg::kNotSameImage);

  patch_read_field(&patch.country_code, 1);
  if (!found.has_country_code || patch.country_code != found.identity.country_code) {
    std::printf("%s", msg::kWrongCountry);
    if (!force) fail(nullptr);
  }

  patch_read_field(patch.checksum, kChecksumSize);
  if (!found.has_checksum || std::memcmp(patch.checksum, found.identity.checksum, kChecksumSize) != 0) {
    if (!quiet) {
      std::printf("%s", msg::kIncorrectImage);
      std::fflush(stdout);
    }
    if (!force) fail(nullptr);
  }

  // The reserved bytes close the ImageBlock.
  std::uint8_t reserved[kReservedSize];
  patch_read_field(reserved, sizeof reserved);
  seek_to(image.file(), 0);
}

}  // namespace ovp::applier
