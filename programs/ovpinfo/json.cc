// The report as one JSON object. Its keys are stable (the manual page lists
// them); a value the files do not hold is null. Strings by the one JSON
// writer (common/json.h).
#include <cstdio>
#include <string>

#include "common/json.h"
#include "programs/ovpinfo/info.h"
#include "programs/ovpinfo/messages.h"
#include "programs/words/verdict_words.h"

namespace ovp::info {

namespace {

// The result is a complete JSON value, quotes included. Object::add is handed finished values
// everywhere here, so null, numbers and nested objects stand beside strings; text passed to it
// without quote would appear bare.
std::string quote(const std::string& text) { return json_string(text); }

// Stored bytes as shown, by the one rule (common/text.h).
std::string bytes_text(const std::uint8_t* bytes, std::size_t size) { return quote(shown_text(bytes, size)); }

std::string hex32(std::uint32_t n) { return json_hex32(n); }
std::string number(std::int64_t n) { return json_number(n); }
std::string flag(bool b) { return json_bool(b); }
// Used unquoted, so that it reads as JSON's null and not as a string of that word.
const char* const kNull = kJsonNull;
using Object = JsonObject;

// The literals carry their own quotes, since the result goes to add without passing through quote.
const char* verdict_name(ovp::Verdict verdict) {
  switch (verdict) {
    case ovp::Verdict::Same: return "\"same\"";
    case ovp::Verdict::Differs: return "\"differs\"";
    case ovp::Verdict::Missing: return "\"missing\"";
  }
  // A verdict outside the three cases above ends as null rather than as a made-up word.
  return kNull;
}

std::string layout_text(ImageLayout layout) { return quote(layout_name(layout)); }

// Also describes a given file that is no OVP patch at all, because report_json comes here whenever
// other_format is false. That is why each value below has its own rule for null. The number given
// to Object grows by two with each level: 0 for the report, 2 here, 4 for the hashes inside the
// image.
std::string patch_object(const Report& r) {
  const PatchFacts& patch = r.patch;
  Object o(2);
  o.add("path", quote(patch.path));
  o.add("error", patch.error.empty() ? kNull : quote(patch.error));
  // With an error the object ends after two keys: the later keys are absent, not null.
  if (!patch.error.empty()) return o.str();
  // Checked against no image, so what is shown here depends on the patch alone. The comparison
  // with the image is r.pair.front, which fields_object shows.
  const FrontCheck alone = check_front(patch.front, patch.front_size, nullptr, 0, 0);
  // Gives null for a field that the end of the file cut. The value is an argument, so it is built
  // before this test: the bytes of a cut field are still read and formatted, then dropped.
  auto held = [&](FrontField field, const std::string& value) { return alone[field].cut ? kNull : value; };
  const FieldCheck& format = alone[FrontField::ImageFormat];
  const std::uint8_t image_format = format.patch[0];
  o.add("size", number(patch.size));
  o.add("front_size", number(static_cast<std::int64_t>(patch.front_size)));
  o.add("description", held(FrontField::Description, quote(show_description(alone[FrontField::Description].patch))));
  o.add("image_format", held(FrontField::ImageFormat, number(image_format)));
  for (const FieldShown& shown : kFieldsShown) o.add(shown.json_key, held(shown.field, shown.json(alone[shown.field])));
  // read_front leaves has_crc false when the front is short. Without this test such a file would
  // be reported as a patch with no CRC, when in fact nothing is known about it.
  const bool whole_front = patch.front_size == kFixedPartSize;
  o.add("integrity", !whole_front       ? kNull
                     : !patch.has_crc   ? "\"none\""
                     : patch.crc_stored == patch.crc_computed ? "\"matches\""
                                                              : "\"differs\"");
  // The stored CRC, even where it does not match; the computed one is not shown for an OVP patch.
  o.add("crc", patch.has_crc ? hex32(patch.crc_stored) : kNull);
  o.add("records_read", flag(patch.walked));
  // Keeps two cases apart: 0 is a patch whose records were walked and counted, null one whose
  // records were never walked.
  auto walked = [&](const std::string& value) { return patch.walked ? value : kNull; };
  o.add("records", walked(number(patch.records)));
  o.add("data_records", walked(number(patch.data_records)));
  o.add("fill_records", walked(number(patch.fill_records)));
  // The sum of all record lengths, so bytes written twice count twice. Two records of 4 bytes,
  // both at offset 16, give 8 here, with a lowest offset of 16 and a highest of 19.
  o.add("bytes_written", walked(number(patch.bytes_written)));
  // Negative stands for "none". It stays so when each record is empty or lies at 2 GiB or above,
  // since count returns before it updates the range. The highest offset is that of the last byte
  // written, not the one behind it.
  o.add("lowest_offset", patch.lowest >= 0 ? number(patch.lowest) : kNull);
  o.add("highest_offset", patch.highest >= 0 ? number(patch.highest) : kNull);
  // A place in the patch, not in the image. Of this and stray_bytes read_records fills only one:
  // the first when the last record is cut short, the other for what else is left at the end.
  o.add("cut_at", patch.cut_at >= 0 ? number(patch.cut_at) : kNull);
  // The first such record in the patch; count does not replace it when later ones follow.
  o.add("far_record_at", patch.far_at >= 0 ? number(patch.far_at) : kNull);
  o.add("stray_bytes", walked(number(static_cast<std::int64_t>(patch.stray))));
  return o.str();
}

// The image's digests; the BigEndian form's null when its layout is unknown.
std::string hashes_object(const ImageHashes& h) {
  Object o(4);
  auto z64 = [&](const std::string& value) { return h.has_z64 ? value : kNull; };
  o.add("crc32", hex32(h.crc32));
  o.add("md5", quote(h.md5));
  o.add("sha1", quote(h.sha1));
  o.add("z64_crc32", z64(hex32(h.z64_crc32)));
  o.add("z64_md5", z64(quote(h.z64_md5)));
  o.add("z64_sha1", z64(quote(h.z64_sha1)));
  return o.str();
}

// A reason as OVPINFO's JSON writes it: its one name (formats/patch.h),
// quoted, or null.
std::string reason_json(Reason reason) { return reason == Reason::None ? kNull : quote(reason_name(reason)); }

// layout_text would give the name of ImageLayout::None. A verdict wants null there, while
// image_object calls layout_text directly and so shows that name.
std::string layout_or_null(ImageLayout layout) { return layout == ImageLayout::None ? kNull : layout_text(layout); }

}  // namespace

// Adds its keys to an object the caller has begun and will finish. The type ovp::PatchFacts is not
// this namespace's PatchFacts, which carries one as its member seam. f.format is followed without
// a test, so it must be set.
void add_seam_facts(JsonObject& o, const ovp::PatchFacts& f) {
  const bool whole = f.problem.ok();
  // Both arguments are evaluated first: an unknown value is still read and formatted, and only
  // then replaced by null.
  auto when = [](bool known, const std::string& value) { return known ? value : std::string(kNull); };
  o.add("name", quote(f.format->name));
  o.add("key", quote(f.format->key));
  o.add("description", quote(shown_text(f.description)));
  o.add("source_size", when(f.has_source_size, number(static_cast<std::int64_t>(f.source_size))));
  o.add("source_crc", when(f.has_source_crc, hex32(f.source_crc)));
  o.add("target_size", when(f.has_target_size, number(static_cast<std::int64_t>(f.target_size))));
  o.add("target_crc", when(f.has_target_crc, hex32(f.target_crc)));
  // There is no null here, unlike in patch_object: a patch without a CRC of its own is "none".
  o.add("integrity", !f.has_patch_crc ? "\"none\""
                     : f.patch_crc_stored == f.patch_crc_computed ? "\"matches\""
                                                                  : "\"differs\"");
  // Both CRCs are given, so a reader can see the two sides of a mismatch.
  o.add("crc", when(f.has_patch_crc, hex32(f.patch_crc_stored)));
  o.add("crc_computed", when(f.has_patch_crc, hex32(f.patch_crc_computed)));
  o.add("integrity_text", quote(words::integrity_words(f)));
  o.add("identifies_source", flag(f.identifies_source));
  o.add("reversible", flag(f.reversible));
  o.add("pieces", when(whole, number(static_cast<std::int64_t>(f.pieces))));
  o.add("pieces_name", quote(f.format->pieces));
  // Null when the format has no checksum for its pieces, or when a problem was met. Otherwise true
  // or false, by whether this patch identifies its source.
  o.add("pieces_checked", when(f.format->piece_checksum && whole, flag(f.identifies_source)));
  // What only this format records, as it gives it.
  JsonArray rows;
  // Only the value goes through shown_text; label and key are quoted as they stand.
  for (const FactRow& fact : f.rows)
    rows.add(JsonObject()
                 .add("label", quote(fact.label))
                 .add("key", quote(fact.key))
                 .add("value", quote(shown_text(fact.value)))
                 .str());
  o.add("rows", rows.str());
  o.add("problem", reason_json(f.problem.reason));
  // Null without a problem, so that a 0 here is a real position: the very start of the patch.
  o.add("problem_at", when(!whole, number(static_cast<std::int64_t>(f.problem.at))));
}

namespace {

// A patch of another format: what it records and its own checks.
std::string other_patch_object(const Report& r) {
  const PatchFacts& patch = r.patch;
  Object o(2);
  o.add("path", quote(patch.path));
  o.add("error", patch.error.empty() ? kNull : quote(patch.error));
  // As in patch_object, an error ends the object here and the remaining keys are absent.
  if (!patch.error.empty()) return o.str();
  o.add("size", number(patch.size));
  add_seam_facts(o, patch.seam);
  return o.str();
}

}  // namespace

std::string verdict_json(const PatchVerdict& v) {
  Object o(2);
  auto when = [](bool known, const std::string& value) { return known ? value : std::string(kNull); };
  std::string warnings = "[";
  if (v.warnings & kWarnNoImageCheck) warnings += "\"noImageCheck\"";
  // The comma depends on whether anything follows the opening bracket. After "noImageCheck" the
  // text is 15 characters long, so a comma is added; with this warning alone the length is 1 and
  // none is. A further warning needs the same test.
  if (v.warnings & kWarnLayoutUnsure) warnings += std::string(warnings.size() > 1 ? "," : "") + "\"layoutUnsure\"";
  warnings += "]";
  o.add("kind", quote(verdict_kind_name(v.kind)));
  o.add("waivable", flag(waivable(v)));
  o.add("problem", reason_json(v.problem.reason));
  o.add("problem_at", when(!v.problem.ok(), number(static_cast<std::int64_t>(v.problem.at))));
  // TooLarge: the limit the claimed size passed (a VCDIFF window's 64 MiB, or the format's own).
  const std::uint64_t limit = v.problem.limit ? v.problem.limit : (v.format ? v.format->max_target : 0);
  // The limit is worked out for every verdict but shown for TooLarge only. The problem's own limit
  // comes first, then the format's, and 0 when there is no format.
  o.add("problem_limit", when(v.problem.reason == Reason::TooLarge, number(static_cast<std::int64_t>(limit))));
  o.add("layout", layout_or_null(v.layout));
  o.add("image_layout", layout_or_null(v.image_layout));
  o.add("source_size", when(v.has_source, number(static_cast<std::int64_t>(v.source_size))));
  o.add("source_crc", when(v.has_source, hex32(v.source_crc)));
  o.add("image_size", number(static_cast<std::int64_t>(v.image_size)));
  o.add("image_crc", when(v.has_image_crc, hex32(v.image_crc)));
  o.add("pieces", number(static_cast<std::int64_t>(v.pieces)));
  o.add("pieces_checked", flag(v.pieces_checked));
  // One flag governs the size, the CRC and the boot status of the result, so the three are null
  // together.
  o.add("result_size", when(v.has_result, number(static_cast<std::int64_t>(v.result_size))));
  o.add("result_crc", when(v.has_result, hex32(v.result_crc)));
  o.add("result_boot", when(v.has_result, quote(boot_status_name(v.result_boot))));
  o.add("warnings", warnings);
  return o.str();
}

namespace {

// The patch's format: its key, "PPF" for a patch this version does not read,
// null for a file that is no patch.
std::string format_value(const PatchFacts& patch) {
  // The order matters: recognition.format is followed only for FileKind::Patch. An unread patch is
  // given by its recognised name instead of a format key.
  if (!patch.given) return kNull;
  if (patch.other_format) return quote(patch.seam.format->key);
  const Recognition& known = patch.recognition;
  if (known.kind == FileKind::UnreadPatch) return quote(known.name);
  if (known.kind == FileKind::Patch) return quote(known.format->key);
  return kNull;
}

std::string image_object(const Report& r) {
  const ImageFacts& image = r.image;
  Object o(2);
  o.add("path", quote(image.path));
  o.add("error", image.error.empty() ? kNull : quote(image.error));
  // An image with an error shows just its path and that error.
  if (!image.error.empty()) return o.str();
  const CartridgeHeader& h = image.header;
  // Both lookups return a null pointer for a code they do not know. The raw byte is reported
  // beside the name, so an unknown code is still visible.
  const char* media = media_type_name(h.media_type);
  const char* region = region_name(h.country_code);
  o.add("size", number(image.size));
  o.add("layout", layout_text(image.layout));
  o.add("name", quote(shown_text(h.name)));
  o.add("media_type", bytes_text(&h.media_type, 1));
  o.add("media", media ? quote(media) : kNull);
  o.add("cartridge_id", bytes_text(h.cartridge_id, kCartridgeIdSize));
  o.add("country_code", bytes_text(&h.country_code, 1));
  o.add("region", region ? quote(region) : kNull);
  o.add("release", number(h.release));
  // These are the words the header holds; boot_checksum_needed below has those its boot code calls
  // for. Comparing the two explains a stale status.
  o.add("checksum", quote(show_words(image.boot.header)));
  o.add("boot_code_crc", hex32(image.boot.boot_code_crc));
  o.add("boot_code", quote(boot_variant_name(image.boot.variant)));
  o.add("boot_checksum", quote(boot_status_name(image.boot_verdict.status)));
  o.add("boot_checksum_needed", quote(show_words(image.boot_verdict.needed)));
  // examine calls hash_image only for an image alone or beside a patch of another format, not
  // beside an OVP patch.
  o.add("hashes", image.hashes.known ? hashes_object(image.hashes) : kNull);
  return o.str();
}

// Walks the same table, kFieldsShown, as patch_object, but under verdict_key instead of json_key.
// A row added to the table therefore appears in both objects. It needs r.pair.front, which
// read_front fills only when the image is readable.
std::string fields_object(const Report& r) {
  const FrontCheck& check = r.pair.front;
  Object o(2);
  for (const FieldShown& shown : kFieldsShown) o.add(shown.verdict_key, verdict_name(check[shown.field].verdict));
  return o.str();
}

// Meaningful only when result_known is set: pair_finish returns before filling these members
// otherwise.
std::string result_object(const Report& r) {
  const PairFacts& pair = r.pair;
  Object o(2);
  o.add("size", number(pair.result_size));
  o.add("checksum", quote(show_words(pair.result_boot.header)));
  o.add("boot_code", quote(boot_variant_name(pair.result_boot.variant)));
  o.add("boot_checksum", quote(boot_status_name(pair.result_verdict.status)));
  o.add("boot_checksum_needed", quote(show_words(pair.result_verdict.needed)));
  return o.str();
}

}  // namespace

std::string report_json(const Report& r, bool quiet) {
  const Summary& v = r.summary;
  Object o(0);
  o.add("status", number(v.status));
  if (v.message) {
    const std::string line = v.message;
    // Drops the last character whatever it is, so a message must end in its line break: "abc\n"
    // gives "abc", while "abc" would lose its c. For an empty message size() - 1 wraps round, and
    // substr still returns an empty string.
    o.add("message", quote(line.substr(0, line.size() - 1)));
  } else {
    o.add("message", kNull);
  }
  o.add("waivable", flag(v.waivable));
  o.add("reason", quote(v.reason));
  // A quiet report ends with the four keys above; the others are left out, not set to null.
  if (!quiet) {
    const bool pair = r.patch.readable() && r.image.readable();
    const bool other = r.patch.given && r.patch.other_format;
    o.add("patch", !r.patch.given ? kNull : other ? other_patch_object(r) : patch_object(r));
    o.add("format", format_value(r.patch));
    o.add("image", r.image.given ? image_object(r) : kNull);
    // Only a patch of another format has a PatchVerdict to show. An OVP patch is judged through
    // fields, already_holds and result instead.
    o.add("verdict", other ? verdict_json(r.pair.verdict) : kNull);
    if (other) {
      // The image against a patch of another format: no OVP fields; the
      // result, when the apply into memory made it.
      const PatchVerdict& verdict = r.pair.verdict;
      o.add("fields", kNull);
      const bool holds = verdict.kind == VerdictKind::AlreadyHolds || verdict.kind == VerdictKind::HoldsReversible;
      // Null means the question was not judged, which differs from a false answer.
      o.add("already_holds", r.pair.judged ? flag(holds) : kNull);
      // For OtherLayout the result is null here even if has_result is set; the verdict object
      // still gives its size and CRC.
      const bool made = verdict.has_result && verdict.kind != VerdictKind::OtherLayout;
      o.add("result", made ? Object(2)
                                               .add("size", number(static_cast<std::int64_t>(verdict.result_size)))
                                               .add("crc32", hex32(verdict.result_crc))
                                               .str()
                                         : kNull);
    } else {
      o.add("fields", pair ? fields_object(r) : kNull);
      // pair_finish clears holds_checked when reading the image failed, so that failure shows as
      // null and not as false.
      o.add("already_holds", pair && r.pair.holds_checked ? flag(r.pair.already_holds) : kNull);
      o.add("result", r.pair.result_known ? result_object(r) : kNull);
    }
  }
  return o.str();
}

// The report is passed as an argument and not as the format, so a percent sign in a path or
// description is printed unchanged.
void print_json(const Report& r, bool quiet) { std::printf("%s\n", report_json(r, quiet).c_str()); }

}  // namespace ovp::info
