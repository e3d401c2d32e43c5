// OVP behind the seam (formats/patch.h).
//
// read   the front (type, method, description, the layout the patch was made
//        for, the TargetSize), the CRC of the whole patch when the front
//        marks one, then every record to the end. The problems come in the
//        order OVPFIX meets them before it changes anything: a front cut
//        short, an unknown type or method, a CRC that does not match, a
//        record at an offset of 2^31 or more, a record cut short, a
//        TargetSize of 2^31 or more. The target's size is the TargetSize or
//        the furthest record end past it, whichever is greater: the size of
//        the image OVPFIX makes.
// fits   the front's check (front.h) against the image's cartridge header,
//        in OVPFIX's order, held to the three layouts: an image in another
//        layout than the patch's fails as SourceMismatch, and the caller's
//        fit_in_layouts names the layout in which it would fit. When the
//        identity fails and every record already stands in an image of the
//        TargetSize (preview.h), the image is the patch's target.
// apply  the records, in file order, onto a copy of the source cut or
//        lengthened with zeros to the TargetSize; a record that reaches past
//        the end lengthens the copy further. The same bytes OVPFIX leaves.
#include <algorithm>
#include <cstring>

#include "cartridge/cartridge.h"
#include "formats/ovp/front.h"
#include "formats/ovp/ovp_format.h"
#include "formats/ovp/preview.h"
#include "formats/ovp/reader.h"
#include "formats/ovp/records.h"
#include "formats/patch.h"

namespace ovp {

extern const PatchFormat kOvpPatchFormat;

namespace {

bool bid(Bytes first) {
  return first.size >= kSignatureSize && std::memcmp(first.data, kSignature, kSignatureSize) == 0;
}

Problem problem(Reason reason, std::uint64_t at) { return Problem{reason, at}; }

// The description as stored: up to its first zero byte, without the spaces
// that pad the field.
std::string stored_description(const std::uint8_t* field) {
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(field, 0, kDescriptionSize));
  std::size_t size = end ? static_cast<std::size_t>(end - field) : kDescriptionSize;
  while (size > 0 && field[size - 1] == ' ') --size;
  return std::string(reinterpret_cast<const char*>(field), size);
}

PatchFacts read(Bytes patch) {
  PatchFacts facts;
  facts.format = &kOvpPatchFormat;
  facts.identifies_source = true;
  const std::size_t front_size = std::min(patch.size, kFixedPartSize);
  const FrontCheck alone = check_front(patch.data, front_size, nullptr, 0, 0);
  // The patch's own fields, and a front cut short.
  for (const FrontField field : {FrontField::Signature, FrontField::PatchType, FrontField::EncodingMethod}) {
    const FieldCheck& f = alone[field];
    if (f.cut) {
      facts.problem = problem(Reason::Truncated, patch.size);
      return facts;
    }
    if (f.verdict != Verdict::Same) {
      // The type stands right behind the signature, the method behind it.
      facts.problem = field == FrontField::Signature ? problem(Reason::Malformed, 0)
                      : field == FrontField::PatchType ? problem(Reason::Unsupported, kSignatureSize)
                                                       : problem(Reason::Unsupported, kSignatureSize + 1);
      return facts;
    }
  }
  if (!alone[FrontField::Description].cut) facts.description = stored_description(patch.data + kSignatureSize + 2);
  if (!alone[FrontField::ImageFormat].cut) {
    const ImageLayout layout = layout_of_image_format(patch.data[kPatchHeaderSize]);
    facts.rows.push_back({"for layout", "layout", layout == ImageLayout::None ? "either" : layout_name(layout)});
  }
  if (front_size < kFixedPartSize) {
    facts.problem = problem(Reason::Truncated, patch.size);
    return facts;
  }
  const std::int32_t target_field = get_le32(patch.data + kTargetSizeOffset);

  // Every record to the end through the OVP reader, counted, the CRC of
  // every byte folded in when the front marks one; the first far offset and
  // a cut kept.
  PatchReader reader;
  reader.open(patch.data, patch.size);
  reader.rewind();
  std::uint8_t front[kFixedPartSize];
  reader.read(front, kFixedPartSize);
  facts.has_patch_crc = patch_has_crc(front);
  if (facts.has_patch_crc) {
    facts.patch_crc_stored = static_cast<std::uint32_t>(get_le32(front + kIntegrityCrcOffset));
    reader.keep_crc();
  }
  Problem far;
  Problem cut;
  std::int64_t reach = 0;
  const RecordsEnding ending = for_each_record(reader, [&](const DecodedRecord& r, std::int64_t at) {
    ++facts.pieces;
    const std::int32_t offset = r.kind == RecordKind::Data ? r.data.offset : r.fill.offset;
    const std::size_t size = r.kind == RecordKind::Data ? r.data.length : r.fill.repeat_count;
    if (offset < 0) {
      if (far.ok()) far = problem(Reason::Malformed, static_cast<std::uint64_t>(at));
    } else if (size > 0) {
      reach = std::max(reach, std::int64_t{offset} + static_cast<std::int64_t>(size));
    }
  });
  if (ending.how != RecordsEnd::Clean) cut = problem(Reason::Truncated, static_cast<std::uint64_t>(ending.at));
  if (facts.has_patch_crc) facts.patch_crc_computed = reader.crc();

  if (facts.has_patch_crc && facts.patch_crc_stored != facts.patch_crc_computed)
    facts.problem = problem(Reason::PatchChecksum, kIntegrityCrcOffset);
  else if (!far.ok())
    facts.problem = far;
  else if (!cut.ok())
    facts.problem = cut;
  else if (target_field < 0)
    facts.problem = Problem{Reason::TooLarge, kTargetSizeOffset, kMaxTargetSize};
  if (!facts.problem.ok()) return facts;

  const std::uint64_t target = std::max<std::uint64_t>(static_cast<std::uint64_t>(target_field),
                                                       static_cast<std::uint64_t>(reach));
  if (target > kMaxTargetSize) {
    facts.problem = Problem{Reason::TooLarge, kTargetSizeOffset, kMaxTargetSize};
    return facts;
  }
  facts.has_target_size = true;
  facts.target_size = target;
  return facts;
}

// True when every record already stands in `image` and the image has the
// TargetSize: applying the patch would leave it as it is.
bool already_holds(Bytes patch, Bytes image) {
  PatchPreview preview(image.data, image.size, get_le32(patch.data + kTargetSizeOffset));
  preview.add_records(patch.data + kFixedPartSize, patch.data + patch.size);
  return preview.finish().already_holds;
}

Problem fits(const PatchFacts& facts, Bytes patch, Bytes image) {
  if (!facts.problem.ok() || patch.size < kFixedPartSize) return problem(Reason::Malformed, 0);
  const ImageLayout image_layout =
      image.size >= kOrderSignatureSize ? detect_image_layout(image.data) : ImageLayout::None;
  // OVP describes BigEndian and PairSwapped images; a patch whose
  // image_format byte names neither takes either.
  const ImageLayout wanted = layout_of_image_format(patch.data[kPatchHeaderSize]);
  const bool layout_fits = wanted != ImageLayout::None
                               ? image_layout == wanted
                               : image_layout == ImageLayout::BigEndian || image_layout == ImageLayout::PairSwapped;
  if (image.size < kOrderSignatureSize) return problem(Reason::SourceTooShort, 0);
  if (!layout_fits) return problem(Reason::SourceMismatch, kPatchHeaderSize);

  const FrontCheck check = check_front(patch.data, kFixedPartSize, image.data,
                                       std::min<std::size_t>(image.size, kCartridgeHeaderSize),
                                       static_cast<std::int64_t>(image.size));
  Problem why;
  for (const FrontField field : {FrontField::CartridgeId, FrontField::CountryCode, FrontField::Checksum}) {
    const FieldCheck& f = check[field];
    if (f.verdict == Verdict::Same) continue;
    const std::uint64_t at = field == FrontField::CartridgeId   ? kPatchHeaderSize + 1
                             : field == FrontField::CountryCode ? kPatchHeaderSize + 1 + kCartridgeIdSize
                                                                : kPatchHeaderSize + 2 + kCartridgeIdSize;
    why = problem(f.verdict == Verdict::Missing ? Reason::SourceTooShort
                  : field == FrontField::Checksum ? Reason::SourceChecksum
                                                  : Reason::SourceMismatch,
                  at);
    break;
  }
  if (why.ok()) return why;
  if (already_holds(patch, image)) return problem(Reason::AlreadyApplied, 0);
  return why;
}

Problem apply(const PatchFacts& facts, Bytes patch, Bytes source, std::vector<std::uint8_t>& target) {
  target.clear();
  if (!facts.problem.ok()) return facts.problem;
  const Problem fit = fits(facts, patch, source);
  if (!fit.ok()) return fit;

  const auto target_size = static_cast<std::size_t>(get_le32(patch.data + kTargetSizeOffset));
  target.assign(source.data, source.data + std::min(source.size, target_size));
  target.resize(target_size, 0);
  target.reserve(static_cast<std::size_t>(facts.target_size));
  PatchReader reader;
  reader.open(patch.data, patch.size);
  reader.rewind();
  std::uint8_t front[kFixedPartSize];
  reader.read(front, kFixedPartSize);
  for_each_record(reader, [&target](const DecodedRecord& r, std::int64_t) {
    // read() found every offset below 2^31.
    const auto offset = static_cast<std::size_t>(r.kind == RecordKind::Data ? r.data.offset : r.fill.offset);
    const std::size_t size = r.kind == RecordKind::Data ? r.data.length : r.fill.repeat_count;
    if (size == 0) return;
    if (offset + size > target.size()) target.resize(offset + size, 0);
    if (r.kind == RecordKind::Data)
      std::memcpy(target.data() + offset, r.data.data, size);
    else
      std::memset(target.data() + offset, r.fill.fill_byte, size);
  });
  return Problem{};
}

}  // namespace

extern const PatchFormat kOvpPatchFormat = {"OVP", "OVP", "record", "records", nullptr, ".ovp", true, false, true,
                                             kMaxTargetSize, bid, read, nullptr, fits, apply};

}  // namespace ovp
