/*
 * Reads the fixed part at the start of a patch field by field, compares it with the format's
 * constants and with an image's header, and gathers both sides' bytes, verdicts and messages in
 * one FrontCheck. Control runs through check_front: a cursor hands out each field in layout order,
 * the image's or format's bytes are stored beside it, a verdict is set, and a last pass lifts one
 * message to the top. Fields have to be requested in file order, because a field's position is the
 * sum of the sizes before it. The remaining functions name a field, make a description printable,
 * and compute a patch CRC that counts the reserved field as zeros.
 */
#include "formats/ovp/front.h"

#include <algorithm>
#include <cstring>

#include "common/crc32.h"

namespace ovp {

namespace {

// The front's fields one after the other: each takes the bytes the front
// holds of it and is marked cut when it holds fewer than the field's size.
class Fields {
 public:
  Fields(FrontCheck& check, const std::uint8_t* front, std::size_t size) : check_(check), front_(front), size_(size) {}

  // The cursor moves by the full field size even after a cut, so the fields behind it are cut too.
  // With 10 bytes held and the cursor at 8, a 4-byte field gets 2 bytes and is cut; the cursor is
  // then 12 and the next field gets none. Testing size_ > at_ first keeps the unsigned subtraction
  // from wrapping.
  FieldCheck& next(FrontField field, std::size_t field_size) {
    FieldCheck& f = check_.fields[static_cast<std::size_t>(field)];
    f.patch_size = size_ > at_ ? std::min(size_ - at_, field_size) : 0;
    if (f.patch_size > 0) std::memcpy(f.patch, front_ + at_, f.patch_size);
    f.cut = f.patch_size < field_size;
    at_ += field_size;
    return f;
  }

 private:
  FrontCheck& check_;
  const std::uint8_t* front_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The caller keeps `size` within f.found; size 0 skips the copy, as when the image gave no header
// bytes.
void set_found(FieldCheck& f, const void* bytes, std::size_t size) {
  if (size > 0) std::memcpy(f.found, bytes, size);
  f.found_size = size;
}

// The verdict of a tested field: a cut gives `cut_message`, a side missing
// from the image or a mismatch gives `message`.
void judge(FieldCheck& f, bool image_holds, bool passes, const char* message, bool waivable,
           const char* cut_message = front_text::kPatchTruncated) {
  // The cut is settled before `passes` is looked at, so callers may compare a partly filled field:
  // the result is ignored.
  if (f.cut) {
    f.verdict = Verdict::Missing;
    f.message = cut_message;
    return;
  }
  // A side the image lacks is Missing whatever `passes` says, so a comparison with an identity
  // part that was not read does not count.
  f.verdict = !image_holds ? Verdict::Missing : passes ? Verdict::Same : Verdict::Differs;
  if (f.verdict != Verdict::Same) {
    f.message = message;
    f.waivable = waivable;
  }
}

// An untested field: held whole, or cut.
void hold(FieldCheck& f) {
  // Same here means only that the field is whole; nothing was compared.
  f.verdict = f.cut ? Verdict::Missing : Verdict::Same;
  if (f.cut) f.message = front_text::kPatchTruncated;
}

}  // namespace

FrontCheck check_front(const std::uint8_t* front, std::size_t front_size, const std::uint8_t* head,
                       std::size_t head_size, std::int64_t image_size) {
  FrontCheck check;
  head_size = std::min(head_size, kCartridgeHeaderSize);
  check.image_size = image_size;
  Fields fields(check, front, std::min(front_size, kFixedPartSize));

  // PatchHeader: against the format's own values.
  FieldCheck& signature = fields.next(FrontField::Signature, kSignatureSize);
  set_found(signature, kSignature, kSignatureSize);
  // Both messages are kNotAPatch, so a file too short for the signature is reported as no patch
  // rather than as truncated.
  judge(signature, true, !signature.cut && std::memcmp(signature.patch, kSignature, kSignatureSize) == 0,
        front_text::kNotAPatch, false, front_text::kNotAPatch);
  FieldCheck& type = fields.next(FrontField::PatchType, 1);
  set_found(type, &kPatchType, 1);
  judge(type, true, type.patch[0] == kPatchType, front_text::kWrongPatchType, false);
  FieldCheck& method = fields.next(FrontField::EncodingMethod, 1);
  set_found(method, &kEncodingMethod, 1);
  judge(method, true, method.patch[0] == kEncodingMethod, front_text::kWrongEncoding, false);
  hold(fields.next(FrontField::Description, kDescriptionSize));

  // ImageBlock: against the image. An image in little-endian words fits no
  // patch: read as BigEndian, its identity could pass and the records would
  // land in word-swapped bytes. Any other image that is not PairSwapped is
  // read as BigEndian, but one of fewer than four bytes has no order to fit.
  const bool has_signature = head_size >= kOrderSignatureSize;
  check.image_order = has_signature ? detect_image_order(head) : ImageOrder::None;
  const bool swapped = check.image_order == ImageOrder::PairSwapped;
  const bool words = has_signature && detect_image_layout(head) == ImageLayout::LittleEndian;
  const IdentityRead image = identity_of_header(head, head_size, swapped ? ImageOrder::PairSwapped : ImageOrder::BigEndian);

  FieldCheck& format = fields.next(FrontField::ImageFormat, 1);
  set_found(format, head, std::min(head_size, kOrderSignatureSize));
  // The format byte is refused only when it names the opposite order to the image's; a
  // little-endian image is refused whatever the byte.
  const bool fits =
      !words && (swapped ? format.patch[0] != kFormatBigEndian : format.patch[0] != kFormatPairSwapped);
  judge(format, has_signature, fits, front_text::kWrongFormat, false);

  FieldCheck& id = fields.next(FrontField::CartridgeId, kCartridgeIdSize);
  if (image.has_cartridge_id) set_found(id, image.identity.cartridge_id, kCartridgeIdSize);
  judge(id, image.has_cartridge_id, std::memcmp(id.patch, image.identity.cartridge_id, kCartridgeIdSize) == 0,
        front_text::kNotSameImage, false);

  FieldCheck& country = fields.next(FrontField::CountryCode, kCountryCodeSize);
  if (image.has_country_code) set_found(country, &image.identity.country_code, kCountryCodeSize);
  judge(country, image.has_country_code, country.patch[0] == image.identity.country_code, front_text::kWrongCountry,
        true);

  FieldCheck& checksum = fields.next(FrontField::Checksum, kChecksumSize);
  if (image.has_checksum) set_found(checksum, image.identity.checksum, kChecksumSize);
  judge(checksum, image.has_checksum, std::memcmp(checksum.patch, image.identity.checksum, kChecksumSize) == 0,
        front_text::kIncorrectImage, true);

  FieldCheck& reserved = fields.next(FrontField::Reserved, kReservedSize);
  hold(reserved);
  // patch_has_crc indexes the raw front without a size, so the cut test has to come first.
  check.has_crc = !reserved.cut && patch_has_crc(front);

  // TargetSize: the size the image is brought to.
  FieldCheck& target = fields.next(FrontField::TargetSize, kTargetSizeSize);
  hold(target);
  if (!target.cut) {
    check.target_size = get_le32(target.patch);
    // A different size is marked but gets no message, so it does not become the overall result: a
    // patch may resize its image.
    if (check.target_size != image_size) target.verdict = Verdict::Differs;
  }

  // The first message in field order wins, and check.waivable speaks for that field alone. If
  // country and checksum both differ, the country's message is lifted and the checksum's stays in
  // its own entry.
  for (const FieldCheck& f : check.fields) {
    if (f.message) {
      check.message = f.message;
      check.waivable = f.waivable;
      break;
    }
  }
  return check;
}

const char* front_field_name(FrontField field) {
  switch (field) {
    case FrontField::Signature: return "signature";
    case FrontField::PatchType: return "patch type";
    case FrontField::EncodingMethod: return "encoding method";
    case FrontField::Description: return "description";
    case FrontField::ImageFormat: return "image format";
    case FrontField::CartridgeId: return "cartridge ID";
    case FrontField::CountryCode: return "country code";
    case FrontField::Checksum: return "checksum";
    case FrontField::Reserved: return "integrity field";
    case FrontField::TargetSize: return "target size";
  }
  return "";
}

// `front` must reach past the marker and the four CRC bytes. A CRC of zero counts as none, even
// with the marker set.
bool patch_has_crc(const std::uint8_t* front) {
  const std::uint8_t* const crc = front + kIntegrityCrcOffset;
  return front[kIntegrityMarkerOffset] == kIntegrityMarker && (crc[0] | crc[1] | crc[2] | crc[3]) != 0;
}

// Continues `crc` over one chunk whose first byte is at offset `at` of the patch, so a patch can
// be fed in pieces of any size, in order. Reserved bytes count as zeros, which makes the result
// independent of what that field holds.
std::uint32_t patch_crc_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size, std::int64_t at) {
  const std::int64_t lo = static_cast<std::int64_t>(kReservedOffset);
  const std::int64_t hi = lo + static_cast<std::int64_t>(kReservedSize);
  if (at >= hi || at + static_cast<std::int64_t>(size) <= lo) return crc32(crc, bytes, size);
  static constexpr std::uint8_t kZeros[kReservedSize] = {};
  // `from` and `to` bound the chunk's overlap with the field, relative to the chunk. If the field
  // were 100 to 108, a chunk of 8 at 96 would give 4 and 8: four real bytes, then four zeros. The
  // next chunk, at 104, would give 0 and 4: four zeros, then four real bytes.
  const auto from = static_cast<std::size_t>(std::max<std::int64_t>(lo - at, 0));
  const auto to = static_cast<std::size_t>(std::min<std::int64_t>(hi - at, static_cast<std::int64_t>(size)));
  crc = crc32(crc, bytes, from);
  crc = crc32(crc, kZeros, to - from);
  return crc32(crc, bytes + to, size - to);
}

// Stops at the first zero byte or at the field's full size, hence the extra byte in `out` for the
// terminator. Control bytes become '?' one for one, so "A", tab, "B" gives "A?B" and returns 3;
// bytes from 0x80 up pass unchanged.
std::size_t shown_description(const std::uint8_t field[kDescriptionSize], char out[kDescriptionSize + 1]) {
  std::size_t n = 0;
  for (; n < kDescriptionSize && field[n] != 0; ++n) {
    const std::uint8_t byte = field[n];
    out[n] = byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte);
  }
  out[n] = '\0';
  return n;
}

}  // namespace ovp
