// The page's preview of an apply: a patch held against an image before
// anything runs, by OVPINFO's own reading of the two files (the front judged
// by the format library's check field by field in OVPFIX's order, the whole
// patch read to its end with its CRC and every record, the library's preview
// of what the image would become) and its verdict: the line OVPFIX would
// print first, and the reason in OVPINFO's words. The page shows the same
// as the command line. When the image is in another layout than the patch's,
// the same is told of the image converted to the patch's layout.
#include <cstdio>
#include <cstring>
#include <string>

#include <emscripten/emscripten.h>

#include "common/platform.h"
#include "formats/ovp/front.h"
#include "cartridge/layout.h"
#include "programs/ovpinfo/info.h"
#include "programs/ovpinfo/messages.h"
#include "web/module/exports.h"
#include "common/json.h"
#include "web/module/words.h"

namespace ovp::web {

namespace {

// One reading of an image and a patch: OVPINFO's examination.
using Reading = info::Report;

Reading read_pair(const char* image_path, const char* patch_path) { return info::examine(image_path, patch_path); }

// A field's name as a row's label: "Patch type".
std::string label_of(FrontField field) {
  std::string label = front_field_name(field);
  label[0] = static_cast<char>(label[0] - 'a' + 'A');
  return label;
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

// The description field as OVPINFO shows it, without the spaces that pad it.
std::string description_of(const std::uint8_t field[kDescriptionSize]) {
  std::string text = info::show_description(field);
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

// The patch's integrity in words, or nullptr when its records were not read.
const char* integrity_of(const info::PatchFacts& patch) {
  if (!patch.walked) return nullptr;
  if (!patch.has_crc) return info::msg::kIntegrityNone;
  return patch.crc_stored == patch.crc_computed ? info::msg::kIntegrityMatches : info::msg::kIntegrityDiffers;
}

// The rows of the front against the image, the fields the patch holds whole
// or where it is cut.
std::string rows_of(const FrontCheck& check, const info::ImageFacts& image, ImageLayout converted_from) {
  std::string rows = "[";
  const auto add = [&rows](const std::string& one) {
    if (rows.size() > 1) rows += ",";
    rows += one;
  };
  const std::string missing = info::msg::kMissing;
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

  // The fields of the front's table (programs/ovpinfo/fields.cc), up to
  // the size: the patch's value as OVPINFO shows it, the image's beside it.
  for (const info::FieldShown& shown : info::kFieldsShown) {
    if (shown.field == FrontField::TargetSize) break;
    const FieldCheck& f = check[shown.field];
    std::string found = !shown.from_image || f.found_size > 0 ? shown.found(f, image) : missing;
    const char* mark = mark_of(f.verdict);
    if (shown.field == FrontField::ImageFormat) {
      found = image.size < static_cast<std::int64_t>(kOrderSignatureSize) ? missing
              : image.layout == ImageLayout::None
                  ? format(words::kNotALayout, show_hex(image.head, kOrderSignatureSize).c_str())
              : converted_from != ImageLayout::None
                  ? format(words::kConvertedFrom, show_layout(image.layout).c_str(),
                           show_layout(converted_from).c_str())
                  : show_layout(image.layout);
      // OVPFIX tells two layouts apart and takes a third for BigEndian; the
      // mark is the three layouts' (the verdict stays OVPFIX's).
      const ImageLayout wanted = layout_of_image_format(f.patch[0]);
      const bool other = f.verdict == ovp::Verdict::Same && wanted != ImageLayout::None && image.layout != wanted;
      if (other) mark = mark_of(ovp::Verdict::Differs);
    }
    add(row(shown.page_label, side(f, shown.text(f)), &found, mark));
    if (f.cut) return rows + "]";
  }

  const FieldCheck& reserved = check[FrontField::Reserved];
  const FieldCheck& target = check[FrontField::TargetSize];
  if (reserved.cut || target.cut) {
    add(row(label_of(reserved.cut ? FrontField::Reserved : FrontField::TargetSize).c_str(), missing, nullptr,
            mark_of(ovp::Verdict::Missing)));
    return rows + "]";
  }
  const auto size = static_cast<std::int64_t>(static_cast<std::uint32_t>(get_le32(target.patch)));
  const std::string image_size = format(words::kBytes, show_count(image.size).c_str());
  add(row(info::field_shown(FrontField::TargetSize).page_label, format(words::kBytes, show_count(size).c_str()),
          &image_size, size == image.size ? words::kSameSize : size > image.size ? words::kGrows : words::kShrinks));
  return rows + "]";
}

// The facts of one side each, with the file they belong to ("side": "patch",
// "image", or "result" for the patched image): the patch's integrity, the
// image's name and boot code, and the boot checksum the patched image would
// have (when OVPFIX would get as far as writing it).
std::string facts_of(const Reading& r, bool writes) {
  std::string facts = "[";
  const auto add = [&facts](const char* label, const std::string& text, const char* side) {
    if (facts.size() > 1) facts += ",";
    facts += JsonObject().add_string("label", label).add_string("text", text).add_string("side", side).str();
  };
  if (const char* integrity = integrity_of(r.patch)) add(words::kIntegrityLabel, integrity, "patch");
  const info::ImageFacts& image = r.image;
  if (image.readable() && image.layout != ImageLayout::None) {
    const std::string name = image_name(image.header);
    add(words::kImageLabel, format(words::kImageFacts, name.empty() ? words::kNoName : name.c_str(),
                                   show_media(image.header.media_type).c_str(), unsigned{image.header.release}),
        "image");
    add(words::kBootLabel, show_boot_verdict(image.boot_verdict), "image");
  }
  if (writes) add(words::kResultLabel, show_boot_verdict(r.pair.result_verdict), "result");
  return facts + "]";
}

// The pair as JSON: its rows and facts, and OVPINFO's verdict.
std::string pair_json(const Reading& r, ImageLayout converted_from) {
  const info::Summary& verdict = r.summary;
  // The result, when OVPFIX would get as far as writing it.
  const bool writes = (!verdict.message || verdict.waivable) && r.pair.result_known;
  JsonObject o;
  o.add("rows", rows_of(r.pair.front, r.image, converted_from))
      .add("facts", facts_of(r, writes))
      .add("message", verdict.message ? json_string(line_of(verdict.message)) : kJsonNull)
      .add_bool("waivable", verdict.waivable)
      .add_number("status", verdict.status)
      .add_string("reason", verdict.reason)
      .add_bool("alreadyHolds", r.pair.already_holds)
      .add("result", writes ? boot_json(r.pair.result_verdict, r.pair.result_boot.boot_code_crc) : kJsonNull);
  return o.str();
}

}  // namespace

std::string ovp_report_json(const char* image_path, const char* patch_path) {
  return pair_json(read_pair(image_path, patch_path), ImageLayout::None);
}

}  // namespace ovp::web

using namespace ovp;
using namespace ovp::web;

// The preview of the patch at `patch_path` on the image at `image_path`:
//   "patch":   {size, description, integrity (words, or null when its records
//              were not read), records, bytesWritten, looksLikeImage}
//   "image":   the image's facts (ovp_image_facts)
//   "check":   the pair: "rows" (label, patch, image or null, mark) in
//              OVPFIX's order, "facts" (label, text, side: "patch",
//              "image" or "result") of one side each,
//              "message" (OVPFIX's first line without -f, or null),
//              "waivable" (-f goes on past it), "status" (OVPFIX's, without
//              -f), "reason" (OVPINFO's words), "alreadyHolds", "result" (the
//              boot verdict of the patched image, or null)
//   "convert": null, or when the image is in another of the three layouts
//              than the patch's: {from, to, offer, note, written}, and
//              "check", the pair again for the image converted to the
//              patch's layout, written to `converted_path` (left there for
//              the apply); null, and nothing written, when `converted_path`
//              is empty.
extern "C" EMSCRIPTEN_KEEPALIVE const char* ovp_check(const char* image_path, const char* patch_path,
                                                       const char* converted_path) {
  static std::string json;
  const ImageFacts image = read_image_facts(image_path);
  const Reading as_is = read_pair(image_path, patch_path);

  // The conversion, when it applies: from the image's layout to the patch's,
  // for a patch whose own fields pass.
  const FrontCheck& front = as_is.pair.front;
  const bool own_fields_pass = front[FrontField::Signature].verdict == ovp::Verdict::Same &&
                               front[FrontField::PatchType].verdict == ovp::Verdict::Same &&
                               front[FrontField::EncodingMethod].verdict == ovp::Verdict::Same;
  const FieldCheck& format_field = front[FrontField::ImageFormat];
  const ImageLayout wanted = own_fields_pass && !format_field.cut ? layout_of_image_format(format_field.patch[0]) : ImageLayout::None;
  const bool converts = wanted != ImageLayout::None && image.layout != ImageLayout::None && image.layout != wanted;
  const bool converted = converts && converted_path && *converted_path &&
                         convert_path(image_path, converted_path, image.layout, wanted) == nullptr;

  const info::PatchFacts& patch = as_is.patch;
  JsonObject p;
  const std::string description =
      patch.front_size >= kPatchHeaderSize ? info::show_description(patch.front + kSignatureSize + 2) : "";
  p.add_number("size", patch.size)
      .add_string("description", description)
      .add_text("integrity", integrity_of(patch))
      .add_number("records", patch.records)
      .add_number("bytesWritten", patch.bytes_written)
      .add_bool("looksLikeImage", patch.looks_like_image);

  JsonObject o;
  o.add("patch", p.str()).add("image", image_json(image)).add("check", pair_json(as_is, ImageLayout::None));
  if (converts) {
    const std::string from = show_layout(image.layout);
    const std::string to = show_layout(wanted);
    o.add("convert", JsonObject()
                         .add("from", layout_json(image.layout))
                         .add("to", layout_json(wanted))
                         .add_string("offer", format(words::kConvertOffer, layout_name(wanted)))
                         .add_string("note", format(words::kConvertNote, from.c_str(), to.c_str(), from.c_str()))
                         .add_bool("written", converted)
                         .add("check", converted ? pair_json(read_pair(converted_path, patch_path), image.layout)
                                                 : kJsonNull)
                         .str());
  } else {
    o.add("convert", kJsonNull);
  }
  json = o.str();
  return json.c_str();
}
