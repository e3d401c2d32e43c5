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

namespace {

// Reads one whole field of the patch's fixed front, or ends the run.
void read_front_field(void* out, std::size_t size) {
  if (patch_read(out, size) != size) fail(msg::kPatchTruncated);
}

}  // namespace

void check_patch_header() {
  // Signature.
  std::uint8_t signature[kSignatureSize];
  if (patch_read(signature, sizeof signature) != sizeof signature ||
      std::memcmp(signature, kSignature, kSignatureSize) != 0)
    fail(msg::kNotAPatch);

  // Patch type and encoding method.
  PatchHeader header;
  read_front_field(&header.patch_type, 1);
  if (header.patch_type != kPatchType) fail(msg::kWrongPatchType);
  read_front_field(&header.encoding_method, 1);
  if (header.encoding_method != kEncodingMethod) fail(msg::kWrongEncoding);

  // Description, shown up to its first zero byte.
  char description[kDescriptionSize + 1];
  read_front_field(description, kDescriptionSize);
  description[kDescriptionSize] = '\0';
  if (!quiet) {
    std::printf(msg::kDescription, description);
    std::fflush(stdout);
  }
}

void check_image(bool force) {
  // Format: the image's order against the patch's image_format byte.
  std::uint8_t first[kOrderSignatureSize] = {};
  const bool has_signature = seek_to(image.file(), 0) &&
                             std::fread(first, 1, sizeof first, image.file()) == sizeof first;
  std::clearerr(image.file());
  ImageBlock block;
  read_front_field(&block.image_format, 1);
  const ImageOrder order = has_signature && detect_image_order(first) == ImageOrder::PairSwapped
                               ? ImageOrder::PairSwapped
                               : ImageOrder::BigEndian;
  const bool format_fits = order == ImageOrder::PairSwapped ? block.image_format != kFormatBigEndian
                                                            : block.image_format != kFormatPairSwapped;
  if (!has_signature || !format_fits) fail(msg::kWrongFormat);

  // The image's identity, in BigEndian order, field by field against the patch's.
  const IdentityRead found = read_image_identity(image.file(), order);
  ImageIdentity& patch = block.identity;

  read_front_field(patch.cartridge_id, kCartridgeIdSize);
  if (!found.has_cartridge_id ||
      std::memcmp(patch.cartridge_id, found.identity.cartridge_id, kCartridgeIdSize) != 0)
    fail(msg::kNotSameImage);

  read_front_field(&patch.country_code, 1);
  if (!found.has_country_code || patch.country_code != found.identity.country_code) {
    std::printf("%s", msg::kWrongCountry);
    if (!force) fail(nullptr);
  }

  read_front_field(patch.checksum, kChecksumSize);
  if (!found.has_checksum || std::memcmp(patch.checksum, found.identity.checksum, kChecksumSize) != 0) {
    if (!quiet) {
      std::printf("%s", msg::kIncorrectImage);
      std::fflush(stdout);
    }
    if (!force) fail(nullptr);
  }

  // The reserved bytes close the ImageBlock.
  std::uint8_t reserved[kReservedSize];
  read_front_field(reserved, sizeof reserved);
  seek_to(image.file(), 0);
}

}  // namespace ovp::applier
