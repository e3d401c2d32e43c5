// The page's preview of an apply: a patch held against an image before
// anything runs. The front is judged by the format library's check, field by
// field in OVPFIX's order; the whole patch is read through OVPFIX's own patch
// stream (its CRC counts the bytes as OVPFIX counts them) and its records go
// through the library's codec into the library's preview, which tells whether
// the image already holds the patch and the boot checksum of the result.
// When the image is in another layout than the patch's, the same is told of
// the image converted to the patch's layout.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <emscripten/emscripten.h>

#include "applier/applier.h"
#include "applier/messages.h"
#include "common/platform.h"
#include "format/front.h"
#include "format/layout.h"
#include "format/preview.h"
#include "format/records.h"
#include "web/exports.h"
#include "web/json.h"
#include "web/words.h"

namespace ovp::web {

namespace {

namespace msg = ovp::applier::msg;

// The whole patch, read once.
struct PatchFacts {
  bool opened = false;
  bool read_failed = false;
  std::int64_t size = 0;
  std::uint8_t front[kFixedPartSize] = {};
  std::size_t front_size = 0;
  bool looks_like_image = false;  // it begins with a cartridge image's signature
  bool walked = false;            // the front was whole: the records were read
  bool has_crc = false;
  std::uint32_t crc_stored = 0;
  std::uint32_t crc_computed = 0;
  std::int64_t cut_at = -1;  // where a record cut short begins
  std::int64_t far_at = -1;  // where the first record at 2^31 or more begins
  std::uint32_t far_offset = 0;
  std::int64_t records = 0;
  std::int64_t bytes_written = 0;
};

// One preview of the patch's records on an image, open while the patch is read.
class Preview {
 public:
  Preview(const char* path, std::int32_t target_size) : file_(path ? open_file(path, "rb") : nullptr) {
    if (!file_) return;
    const std::int64_t size = seek_to_end(file_);
    preview_ = new PatchPreview(file_, size, target_size);
  }
  ~Preview() {
    delete preview_;
    if (file_) std::fclose(file_);
  }
  Preview(const Preview&) = delete;
  Preview& operator=(const Preview&) = delete;

  template <typename Record>
  void add(const Record& record) {
    if (preview_) preview_->add(record);
  }
  bool known() const { return preview_ != nullptr; }
  PreviewResult finish() { return preview_ ? preview_->finish() : PreviewResult{}; }

 private:
  std::FILE* file_;
  PatchPreview* preview_ = nullptr;
};

// Reads the patch at `path`: its front, then (when the front is whole) every
// record through OVPFIX's patch stream, into `as_is` and `converted`.
PatchFacts read_patch(const char* path, const char* image_path, const char* converted_path,
                      PreviewResult* as_is, PreviewResult* converted) {
  namespace app = ovp::applier;
  PatchFacts patch;
  app::state.reset();
  if (!app::patch_open(path)) return patch;
  patch.opened = true;
  try {
    app::patch_rewind();
    patch.front_size = app::patch_read(patch.front, sizeof patch.front);
    patch.looks_like_image =
        patch.front_size >= kOrderSignatureSize && detect_image_layout(patch.front) != ImageLayout::None;
    if (patch.front_size == kFixedPartSize) {
      patch.walked = true;
      patch.has_crc = patch_has_crc(patch.front);
      if (patch.has_crc) {
        patch.crc_stored = static_cast<std::uint32_t>(get_le32(patch.front + kIntegrityCrcOffset));
        app::patch_keep_crc();
      }
      const std::int32_t target_size = get_le32(patch.front + kTargetSizeOffset);
      Preview first(image_path, target_size);
      Preview second(converted_path, target_size);
      std::int64_t at = kFixedPartSize;
      for (;;) {
        std::size_t available = 0;
        const std::uint8_t* const p = app::patch_peek(kMaxRecordSize, &available);
        const DecodedRecord r = decode_record(p, available);
        if (r.kind == RecordKind::End) break;
        if (r.kind == RecordKind::Cut) {
          patch.cut_at = at;
          break;
        }
        const std::int32_t offset = r.kind == RecordKind::Data ? r.data.offset : r.fill.offset;
        if (offset < 0 && patch.far_at < 0) {
          patch.far_at = at;
          patch.far_offset = static_cast<std::uint32_t>(offset);
        }
        if (r.kind == RecordKind::Data) {
          first.add(r.data);
          second.add(r.data);
          patch.bytes_written += r.data.length;
        } else {
          first.add(r.fill);
          second.add(r.fill);
          patch.bytes_written += r.fill.repeat_count;
        }
        ++patch.records;
        app::patch_skip(r.size);
        at += static_cast<std::int64_t>(r.size);
      }
      app::patch_drain();
      if (patch.has_crc) patch.crc_computed = app::patch_crc();
      if (first.known()) *as_is = first.finish();
      if (second.known()) *converted = second.finish();
    }
    patch.size = seek_to_end(app::state.patch.file);
  } catch (...) {
    patch.read_failed = true;  // OVPFIX's stream has printed "Read Failed"
  }
  app::patch_close();
  return patch;
}

const char* field_name(FrontField field) {
  switch (field) {
    case FrontField::Signature:
      return "signature";
    case FrontField::PatchType:
      return "patch type";
    case FrontField::EncodingMethod:
      return "encoding method";
    case FrontField::Description:
      return "description";
    case FrontField::ImageFormat:
      return "image format";
    case FrontField::CartridgeId:
      return "cartridge ID";
    case FrontField::CountryCode:
      return "country code";
    case FrontField::Checksum:
      return "checksum";
    case FrontField::Reserved:
      return "integrity field";
    case FrontField::TargetSize:
      return "target size";
  }
  return "";
}

// A field's name as a row's label: "Patch type".
std::string label_of(FrontField field) {
  std::string label = field_name(field);
  label[0] = static_cast<char>(label[0] - 'a' + 'A');
  return label;
}

// The layout the patch's image_format byte names, or None when it names neither.
ImageLayout patch_layout(std::uint8_t image_format) {
  if (image_format == kFormatBigEndian) return ImageLayout::BigEndian;
  if (image_format == kFormatPairSwapped) return ImageLayout::PairSwapped;
  return ImageLayout::None;
}

// What OVPFIX without -f would print first, and the reason in words.
struct Verdict {
  const char* message = nullptr;
  bool waivable = false;
  std::string reason;
};

Verdict fails(const char* message, std::string reason, bool waivable = false) {
  return Verdict{message, waivable, std::move(reason)};
}

// Why a front field fails, given the check that judged it.
Verdict front_fails(const FrontCheck& check, FrontField field, const PatchFacts& patch, const ImageFacts& image,
                    bool already_holds) {
  const FieldCheck& f = check[field];
  if (f.cut) {
    if (field == FrontField::Signature) {
      // Fewer than five bytes: a cut download when they begin the signature.
      const bool prefix = patch.front_size > 0 && std::memcmp(patch.front, kSignature, patch.front_size) == 0;
      return fails(f.message, prefix ? words::kCut : words::kNotAPatch);
    }
    return fails(f.message, words::kCut + format(words::kCutInFront, static_cast<long long>(patch.front_size),
                                                 field_name(field)));
  }
  switch (field) {
    case FrontField::Signature:
      return fails(f.message, patch.looks_like_image ? words::kSwapped : words::kNotAPatch);
    case FrontField::PatchType:
      return fails(f.message, format(words::kUnknownType, unsigned{f.patch[0]}));
    case FrontField::EncodingMethod:
      return fails(f.message, format(words::kUnknownMethod, unsigned{f.patch[0]}));
    default:
      break;
  }
  // The image's side: too short, or in another layout than the patch's.
  if (image.size < static_cast<std::int64_t>(kOrderSignatureSize) || f.verdict == ovp::Verdict::Missing)
    return fails(f.message, format(words::kShortImage, static_cast<long long>(image.size)), f.waivable);
  const ImageLayout wanted = patch_layout(check[FrontField::ImageFormat].patch[0]);
  if (wanted != ImageLayout::None && image.layout != wanted) {
    if (image.layout == ImageLayout::None)
      return fails(f.message,
                   format(words::kNoLayout, show_hex(image.head, kOrderSignatureSize).c_str(),
                          show_layout(wanted).c_str()),
                   f.waivable);
    return fails(f.message,
                 format(words::kLayout, show_layout(image.layout).c_str(), show_layout(wanted).c_str()),
                 f.waivable);
  }
  switch (field) {
    case FrontField::CartridgeId:
      return fails(f.message, format(words::kOtherGame, show_chars(f.patch, kCartridgeIdSize).c_str(),
                                     show_chars(f.found, kCartridgeIdSize).c_str()));
    case FrontField::CountryCode:
      return fails(f.message,
                   format(words::kOtherCountry, show_country(f.patch[0]).c_str(), show_country(f.found[0]).c_str()),
                   true);
    case FrontField::Checksum:
      if (already_holds) return fails(f.message, words::kAlreadyHolds, true);
      return fails(f.message,
                   format(words::kOtherChecksum, show_hex(f.patch, kChecksumSize).c_str(),
                          show_hex(f.found, kChecksumSize).c_str()),
                   true);
    default:
      return fails(f.message,
                   format(words::kLayout, show_layout(image.layout).c_str(), show_layout(wanted).c_str()));
  }
}

// The verdict of the pair, in OVPFIX's order: the front against the image,
// then the whole patch as OVPFIX reads it before the image changes (the CRC,
// a record at 2^31 or more, a record cut short), then the target size.
Verdict decide(const FrontCheck& check, const PatchFacts& patch, const ImageFacts& image,
               const PreviewResult& preview, bool preview_known) {
  if (patch.read_failed) return fails(msg::kReadFailed, words::kCut);
  const bool already_holds = preview_known && preview.already_holds;
  // Files in each other's places.
  if (check.message && image.looks_like_patch)
    return fails(check.message, patch.looks_like_image ? words::kSwapped : words::kImageIsPatch);
  if (check.message) {
    for (std::size_t i = 0; i < kFrontFieldCount; ++i)
      if (check.fields[i].message == check.message)
        return front_fails(check, static_cast<FrontField>(i), patch, image, already_holds);
  }
  if (patch.has_crc && patch.crc_stored != patch.crc_computed)
    return fails(msg::kPatchCorrupt, std::string(words::kCut) + words::kCrcDiffers);
  if (patch.far_at >= 0)
    return fails(msg::kSeekFailed,
                 format(words::kFarOffset, static_cast<long long>(patch.far_at), patch.far_offset));
  if (patch.cut_at >= 0)
    return fails(msg::kPatchTruncated,
                 words::kCut + format(words::kCutInRecord, static_cast<long long>(patch.cut_at)));
  const std::int32_t target = get_le32(patch.front + kTargetSizeOffset);
  if (target < 0) return fails(msg::kTruncateFailed, format(words::kHugeTarget, static_cast<std::uint32_t>(target)));
  Verdict v;
  if (already_holds) {
    v.reason = words::kAppliesNothing;
  } else {
    v.reason = words::kApplies;
    if (preview_known && preview.applies) {
      const BootVerdict result = boot_verdict(preview.boot);
      v.reason += format(words::kResult, show_boot_verdict(result).c_str());
      if (result.status == BootStatus::Stale) v.reason += words::kStaleHint;
    }
  }
  return v;
}

// A line as OVPFIX prints it, without its newline.
std::string line_of(const char* message) {
  std::string line = message;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

const char* mark_of(ovp::Verdict verdict) {
  switch (verdict) {
    case ovp::Verdict::Same:
      return "same";
    case ovp::Verdict::Differs:
      return "differs";
    case ovp::Verdict::Missing:
      break;
  }
  return "missing";
}

// The description field as OVPFIX shows it, without the spaces that pad it.
std::string description_of(const std::uint8_t field[kDescriptionSize]) {
  char shown[kDescriptionSize + 1] = {};
  std::string text(shown, shown_description(field, shown));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? words::kNoDescription : text;
}

// A row of the preview's table: the label, what the patch holds, what the
// image holds (null: a fact of the patch alone), and the field's verdict.
std::string row(const char* label, const std::string& patch, const std::string* image, const char* mark) {
  JsonObject o;
  o.add_string("label", label).add_string("patch", patch);
  o.add("image", image ? json_string(*image) : kJsonNull);
  o.add_text("mark", mark);
  return o.str();
}

std::string integrity_of(const PatchFacts& patch) {
  if (!patch.walked) return kJsonNull;
  if (!patch.has_crc) return json_string(words::kIntegrityNone);
  return json_string(patch.crc_stored == patch.crc_computed ? words::kIntegrityMatches : words::kIntegrityDiffers);
}

// The rows of the front against the image, the fields the patch holds whole
// or where it is cut.
std::string rows_of(const FrontCheck& check, const ImageFacts& image) {
  std::string rows = "[";
  const auto add = [&rows](const std::string& one) {
    if (rows.size() > 1) rows += ",";
    rows += one;
  };
  const std::string missing = words::kMissing;
  const auto side = [&missing](const FieldCheck& f, std::string shown) { return f.cut ? missing : shown; };
  // The patch's own fields, shown when they fail.
  for (const FrontField field : {FrontField::Signature, FrontField::PatchType, FrontField::EncodingMethod}) {
    const FieldCheck& f = check[field];
    if (f.verdict == ovp::Verdict::Same) continue;
    const std::string wanted = field == FrontField::Signature ? show_chars(f.found, f.found_size)
                                                              : format("%u", unsigned{f.found[0]});
    const std::string held = f.patch_size == 0 ? missing
                             : field == FrontField::Signature ? show_chars(f.patch, f.patch_size)
                                                              : format("%u", unsigned{f.patch[0]});
    add(row(label_of(field).c_str(), held, &wanted, mark_of(f.verdict)));
    return rows + "]";  // nothing after it is read
  }
  const FieldCheck& description = check[FrontField::Description];
  add(row("Description", side(description, description_of(description.patch)), nullptr,
          description.cut ? mark_of(description.verdict) : nullptr));

  const FieldCheck& layout = check[FrontField::ImageFormat];
  const std::string image_layout = image.size < static_cast<std::int64_t>(kOrderSignatureSize)
                                       ? missing
                                       : image.layout == ImageLayout::None
                                             ? format(words::kNotALayout, show_hex(image.head, kOrderSignatureSize).c_str())
                                         : image.converted_from != ImageLayout::None
                                             ? format(words::kConvertedFrom, show_layout(image.layout).c_str(),
                                                      show_layout(image.converted_from).c_str())
                                             : show_layout(image.layout);
  // OVPFIX tells two layouts apart and takes a third for BigEndian; the mark
  // is the three layouts' (the verdict stays OVPFIX's).
  const ImageLayout wanted = patch_layout(layout.patch[0]);
  const bool other = layout.verdict == ovp::Verdict::Same && wanted != ImageLayout::None && image.layout != wanted;
  add(row("Layout", side(layout, show_patch_layout(layout.patch[0])), &image_layout,
          mark_of(other ? ovp::Verdict::Differs : layout.verdict)));
  if (layout.cut) return rows + "]";

  const FieldCheck& id = check[FrontField::CartridgeId];
  const std::string found_id = id.found_size ? show_chars(id.found, id.found_size) : missing;
  add(row("Cartridge ID", side(id, show_chars(id.patch, kCartridgeIdSize)), &found_id, mark_of(id.verdict)));
  if (id.cut) return rows + "]";
  const FieldCheck& country = check[FrontField::CountryCode];
  const std::string found_country = country.found_size ? show_country(country.found[0]) : missing;
  add(row("Country", side(country, show_country(country.patch[0])), &found_country, mark_of(country.verdict)));
  if (country.cut) return rows + "]";
  const FieldCheck& checksum = check[FrontField::Checksum];
  const std::string found_checksum = checksum.found_size == kChecksumSize ? show_hex(checksum.found, kChecksumSize) : missing;
  add(row("Checksum", side(checksum, show_hex(checksum.patch, kChecksumSize)), &found_checksum,
          mark_of(checksum.verdict)));
  if (checksum.cut) return rows + "]";

  const FieldCheck& reserved = check[FrontField::Reserved];
  const FieldCheck& target = check[FrontField::TargetSize];
  if (reserved.cut || target.cut) {
    add(row(label_of(reserved.cut ? FrontField::Reserved : FrontField::TargetSize).c_str(), missing, nullptr,
            mark_of(ovp::Verdict::Missing)));
    return rows + "]";
  }
  const auto size = static_cast<std::int64_t>(static_cast<std::uint32_t>(get_le32(target.patch)));
  const std::string image_size = format(words::kBytes, show_count(image.size).c_str());
  add(row("Size", format(words::kBytes, show_count(size).c_str()), &image_size,
          size == image.size ? words::kSameSize : size > image.size ? words::kGrows : words::kShrinks));
  return rows + "]";
}

// The facts of one side, rows across the table: the patch's integrity, the
// image's name and boot code, and the boot checksum the patched image would
// have (when OVPFIX would get as far as writing it).
std::string facts_of(const PatchFacts& patch, const ImageFacts& image, const BootVerdict* result) {
  std::string facts = "[";
  const auto add = [&facts](const char* label, const std::string& text) {
    if (facts.size() > 1) facts += ",";
    facts += JsonObject().add_string("label", label).add_string("text", text).str();
  };
  if (patch.walked) {
    add(words::kIntegrityLabel, patch.has_crc ? patch.crc_stored == patch.crc_computed ? words::kIntegrityMatches
                                                                                       : words::kIntegrityDiffers
                                              : words::kIntegrityNone);
  }
  if (image.opened && !image.read_failed && image.layout != ImageLayout::None) {
    add(words::kImageLabel, format(words::kImageFacts, image.header.name.empty() ? words::kNoName : image_name(image).c_str(),
                                   show_media(image.header.media_type).c_str(), unsigned{image.header.release}));
    add(words::kBootLabel, show_boot_verdict(image.verdict));
  }
  if (result) add(words::kResultLabel, show_boot_verdict(*result));
  return facts + "]";
}

// The check of the front against an image whose first bytes are `head`, and
// its verdict, as JSON.
std::string pair_json(const PatchFacts& patch, const ImageFacts& image, const std::uint8_t* head,
                      const PreviewResult& preview, bool preview_known) {
  const FrontCheck check = check_front(patch.front, patch.front_size, head, image.head_size, image.size);
  const Verdict verdict = decide(check, patch, image, preview, preview_known);
  JsonObject o;
  o.add("rows", rows_of(check, image))
      .add("message", verdict.message ? json_string(line_of(verdict.message)) : kJsonNull)
      .add_bool("waivable", verdict.waivable)
      .add_number("status", verdict.message ? 1 : 0)
      .add_string("reason", verdict.reason)
      .add_bool("alreadyHolds", preview_known && preview.already_holds);
  // The result, when OVPFIX would get as far as writing it.
  const bool writes = (!verdict.message || verdict.waivable) && preview_known && preview.applies && !preview.read_failed;
  const BootVerdict result = writes ? boot_verdict(preview.boot) : BootVerdict{};
  o.add("result", writes ? boot_json(result, preview.boot.boot_code_crc) : kJsonNull);
  o.add("facts", facts_of(patch, image, writes ? &result : nullptr));
  return o.str();
}

}  // namespace

}  // namespace ovp::web

using namespace ovp;
using namespace ovp::web;

// The preview of the patch at `patch_path` on the image at `image_path`:
//   "patch":   {size, description, layout, integrity (words, or null when the
//              front is cut), records, bytesWritten, looksLikeImage}
//   "image":   the image's facts (ovp_image_facts)
//   the pair:  "rows" (label, patch, image or null, mark) in OVPFIX's order,
//              "message" (OVPFIX's first line without -f, or null),
//              "waivable" (-f goes on past it), "status" (OVPFIX's, without
//              -f), "reason" (in words), "alreadyHolds", "result" (the boot
//              verdict of the patched image, or null)
//   "convert": null, or when the image is in another of the three layouts
//              than the patch's: {from, to, offer, note} and the pair again
//              for the image converted to the patch's layout, written to
//              `converted_path` (left there for the apply; nothing is written
//              when `converted_path` is empty).
extern "C" EMSCRIPTEN_KEEPALIVE const char* ovp_check(const char* image_path, const char* patch_path,
                                                       const char* converted_path) {
  static std::string json;
  const ImageFacts image = read_image_facts(image_path);

  // The conversion, when it applies: from the image's layout to the patch's.
  std::uint8_t front[kFixedPartSize] = {};
  std::size_t front_size = 0;
  if (std::FILE* file = open_file(patch_path, "rb")) {
    front_size = static_cast<std::size_t>(std::max<std::int64_t>(0, read_up_to(file, front, sizeof front)));
    std::fclose(file);
  }
  // A patch whose own fields fail is refused whatever the image.
  const FrontCheck alone = check_front(front, front_size, nullptr, 0, 0);
  const FieldCheck& format_field = alone[FrontField::ImageFormat];
  const bool own_fields_pass = alone[FrontField::Signature].verdict == ovp::Verdict::Same &&
                               alone[FrontField::PatchType].verdict == ovp::Verdict::Same &&
                               alone[FrontField::EncodingMethod].verdict == ovp::Verdict::Same;
  const ImageLayout wanted = own_fields_pass && !format_field.cut ? patch_layout(format_field.patch[0]) : ImageLayout::None;
  const bool converts = wanted != ImageLayout::None && image.layout != ImageLayout::None && image.layout != wanted;
  const bool converted = converts && converted_path && *converted_path &&
                         convert_path(image_path, converted_path, image.layout, wanted) == nullptr;

  PreviewResult as_is;
  PreviewResult after;
  const PatchFacts patch = read_patch(patch_path, image.opened ? image_path : nullptr,
                                      converted ? converted_path : nullptr, &as_is, &after);
  JsonObject p;
  p.add_number("size", patch.size)
      .add_bool("opened", patch.opened)
      .add("description", patch.front_size >= kPatchHeaderSize
                              ? json_string(description_of(patch.front + kSignatureSize + 2))
                              : kJsonNull)
      .add("integrity", integrity_of(patch))
      .add_number("records", patch.records)
      .add_number("bytesWritten", patch.bytes_written)
      .add_bool("looksLikeImage", patch.looks_like_image);

  JsonObject o;
  o.add("patch", p.str()).add("image", image_json(image));
  const std::string pair = pair_json(patch, image, image.head, as_is, patch.walked && image.opened);
  o.add("check", pair);
  if (converts) {
    ImageFacts as_converted = image;
    convert_layout(as_converted.head, as_converted.head_size, image.layout, wanted);
    as_converted.layout = wanted;
    as_converted.converted_from = image.layout;
    const std::string from = show_layout(image.layout);
    const std::string to = show_layout(wanted);
    o.add("convert", JsonObject()
                         .add("from", layout_json(image.layout))
                         .add("to", layout_json(wanted))
                         .add_string("offer", format(words::kConvertOffer, layout_name(wanted)))
                         .add_string("note", format(words::kConvertNote, from.c_str(), to.c_str(), from.c_str()))
                         .add_bool("written", converted)
                         .add("check", pair_json(patch, as_converted, as_converted.head, after, converted && patch.walked))
                         .str());
  } else {
    o.add("convert", kJsonNull);
  }
  json = o.str();
  return json.c_str();
}
