// The report as text: the patch, the image, the two side by side, then the
// verdict line; with -q the verdict line alone.
#include <cstdio>

#include "programs/ovpinfo/info.h"
#include "programs/ovpinfo/messages.h"
#include "programs/words/verdict_words.h"

namespace ovp::info {

namespace {

// Labels are padded to 15 after a two-space indent, so values start at column 17 counting from 0.
// The table headings indent by kLabelWidth + 2 to meet the same column.
constexpr int kLabelWidth = 15;
constexpr int kValueWidth = 24;
const char kNone[] = "-";

// The width pads but does not cut: a label over 15 characters pushes its value to the right. An
// empty label puts a continuation line under the value above it.
void row(const char* label, const std::string& value) {
  std::printf("  %-*s%s\n", kLabelWidth, label, value.c_str());
}

// Builds one value string for row(). The patch's value is padded to 24, a space follows, the
// image's value starts at 25, and the mark stands at 50 (padding to 2 * 24 + 1 = 49, then a
// space). Longer values are kept whole and shift what follows them.
void side_by_side(const char* label, const std::string& patch, const std::string& image, const char* mark) {
  std::string line = patch;
  if (line.size() < kValueWidth) line.resize(kValueWidth, ' ');
  line += ' ';
  line += image;
  // With an empty mark the line ends at the image's value, without trailing padding.
  if (*mark) {
    if (line.size() < 2 * kValueWidth + 1) line.resize(2 * kValueWidth + 1, ' ');
    line += ' ';
    line += mark;
  }
  row(label, line);
}

const char* mark_of(const FieldCheck& f) {
  switch (f.verdict) {
    case ovp::Verdict::Same: return msg::kSame;
    case ovp::Verdict::Differs: return msg::kDiffers;
    case ovp::Verdict::Missing: return msg::kMissing;
  }
  // Reached by a verdict that no case above names; it is shown like Same.
  return msg::kSame;
}


std::string number(std::int64_t n) { return std::to_string(n); }

// Eight uppercase digits with leading zeros and no prefix, so 0x1A2B gives "00001A2B". Callers
// that print an offset put the "0x" in front themselves.
std::string hex32(std::uint32_t n) {
  char line[16];
  std::snprintf(line, sizeof line, "%08X", static_cast<unsigned>(n));
  return line;
}

// A field of the front as the patch holds it, or "-" where the patch is cut.
std::string held(const FieldShown& shown, const FrontCheck& check) {
  const FieldCheck& f = check[shown.field];
  // The cut test comes first, so shown.text() is not asked to format a field whose bytes the file
  // does not hold.
  return f.cut ? kNone : shown.text(f);
}

// `alone` is the front judged without an image. `with_image` ends the section before the field
// rows, which print_pair sets beside the image's values.
void print_patch(const Report& r, const FrontCheck& alone, bool with_image) {
  const PatchFacts& patch = r.patch;
  // The error text is not printed here. decide() makes it the reason in the verdict line, unless
  // the image has an error of its own, which goes first.
  if (!patch.error.empty()) {
    std::printf("patch  %s\n", patch.path);
    return;
  }
  std::printf("patch  %s, %lld bytes\n", patch.path, static_cast<long long>(patch.size));
  // A file that is no patch has nothing more to show.
  if (alone[FrontField::Signature].verdict != ovp::Verdict::Same) return;
  const FieldCheck& description = alone[FrontField::Description];
  if (!description.cut) row("description", show_description(description.patch));
  // The integrity row waits for a complete front, because the stored CRC lies inside it. A
  // mismatch shows both the stored and the computed value.
  if (patch.front_size == kFixedPartSize) {
    if (!patch.has_crc)
      row("integrity", msg::kIntegrityNone);
    else if (patch.crc_stored == patch.crc_computed)
      row("integrity", std::string(msg::kIntegrityMatches) + " (" + hex32(patch.crc_stored) + ")");
    else
      row("integrity", std::string(msg::kIntegrityDiffers) + " (it holds " + hex32(patch.crc_stored) +
                           ", its bytes give " + hex32(patch.crc_computed) + ")");
  }
  if (patch.walked) {
    std::string records = number(patch.records) + ": " + number(patch.data_records) + " data, " +
                          number(patch.fill_records) + " fill, " + number(patch.bytes_written) + " bytes written";
    // A negative `lowest` means there is no range to show, so the casts to 32 bits see no negative
    // start.
    if (patch.lowest >= 0)
      records += " at 0x" + hex32(static_cast<std::uint32_t>(patch.lowest)) + " to 0x" +
                 hex32(static_cast<std::uint32_t>(patch.highest));
    row("records", records);
    // Byte positions use a negative number for "none", hence >= 0 here and for cut_at. This row
    // can appear together with the cut or stray row below.
    if (patch.far_at >= 0)
      row("", "the record at byte " + number(patch.far_at) + " names offset 0x" + hex32(patch.far_offset) +
                  ", 2 GiB or more");
    // A cut record and stray bytes exclude each other here, and the cut one wins.
    if (patch.cut_at >= 0)
      row("", "cut: the record at byte " + number(patch.cut_at) + " ends with the file, at byte " +
                  number(patch.size));
    else if (patch.stray > 0)
      row("", number(static_cast<std::int64_t>(patch.stray)) + " stray bytes after the last record, ignored");
  } else if (patch.front_size < kFixedPartSize) {
    row("cut", "the file ends at byte " + number(static_cast<std::int64_t>(patch.front_size)) + ", inside the " +
                   number(static_cast<std::int64_t>(kFixedPartSize)) + "-byte front");
  }
  if (with_image) return;
  for (const FieldShown& shown : kFieldsShown) row(shown.label, held(shown, alone));
}

// A patch of another format: what it records, and its own checks.
void print_other_patch(const Report& r) {
  const PatchFacts& patch = r.patch;
  if (!patch.error.empty()) {
    std::printf("patch  %s\n", patch.path);
    return;
  }
  // The qualified type is needed: plain PatchFacts in this namespace is the report's own struct,
  // which carries this one as `seam`. f.format has to be set whenever `error` is empty, as it is
  // dereferenced without a test.
  const ovp::PatchFacts& f = patch.seam;
  std::printf("patch  %s, %lld bytes\n", patch.path, static_cast<long long>(patch.size));
  row("format", f.format->name);
  if (!f.description.empty()) row("description", shown_text(f.description));
  const std::string integrity = words::integrity_words(f);
  if (!integrity.empty()) row("integrity", integrity);
  // The CRC is an addition to the size, so a source CRC recorded without a size gets no row here.
  // The target row works the same way.
  if (f.has_source_size)
    row("source", number(static_cast<std::int64_t>(f.source_size)) + " bytes" +
                      (f.has_source_crc ? ", CRC-32 " + hex32(f.source_crc) : ""));
  if (f.has_target_size)
    row("target", number(static_cast<std::int64_t>(f.target_size)) + " bytes" +
                      (f.has_target_crc ? ", CRC-32 " + hex32(f.target_crc) : ""));
  // What only this format records, as it gives it.
  for (const FactRow& fact : f.rows) row(fact.label.c_str(), shown_text(fact.value));
  // The count is shown when the patch was read without a problem; the format supplies its label.
  if (f.problem.ok()) row(f.format->pieces, number(static_cast<std::int64_t>(f.pieces)));
}

// The image's digests, as release lists give them.
void print_hashes(const ImageFacts& image) {
  const ImageHashes& h = image.hashes;
  if (!h.known) return;
  row("CRC-32", hex32(h.crc32));
  row("MD5", h.md5);
  row("SHA-1", h.sha1);
  // An image in BigEndian layout gets just the three rows above, even when z64 digests are
  // present.
  if (!h.has_z64 || image.layout == ImageLayout::BigEndian) return;
  row("z64 CRC-32", hex32(h.z64_crc32));
  row("z64 MD5", h.z64_md5);
  row("z64 SHA-1", h.z64_sha1);
}

// A patch of another format beside the image: the source it names against
// the image, and the result.
void print_other_pair(const Report& r) {
  const ovp::PatchFacts& f = r.patch.seam;
  const PairFacts& pair = r.pair;
  const ImageFacts& image = r.image;
  if (f.has_source_size && f.has_source_crc) {
    // An empty string printed 17 wide makes the indent. "image holds" then starts at 17 + 24 + 1 =
    // 42, where side_by_side puts the image's value.
    std::printf("%*s%-*s %s\n", kLabelWidth + 2, "", kValueWidth, "patch expects", "image holds");
    const bool same_size = f.source_size == static_cast<std::uint64_t>(image.size);
    side_by_side("size", number(static_cast<std::int64_t>(f.source_size)), number(image.size),
                 same_size ? msg::kSame : msg::kDiffers);
    side_by_side("CRC-32", hex32(f.source_crc), hex32(image.hashes.crc32),
                 f.source_crc == image.hashes.crc32 ? msg::kSame : msg::kDiffers);
  }
  const PatchVerdict& v = pair.verdict;
  if (v.has_result && v.kind != VerdictKind::OtherLayout)  // that result is of the other form
    row("patched", number(static_cast<std::int64_t>(v.result_size)) + " bytes, CRC-32 " + hex32(v.result_crc));
}

// `with_patch` leaves out layout, cartridge ID, country and checksum. print_other_sections passes
// false even with a patch present, so those rows stay in its reports.
void print_image(const Report& r, bool with_patch) {
  const ImageFacts& image = r.image;
  if (!image.error.empty()) {
    std::printf("image  %s\n", image.path);
    return;
  }
  std::printf("image  %s, %lld bytes\n", image.path, static_cast<long long>(image.size));
  // A patch given as the image has no cartridge header to show.
  if (image.looks_like_patch) return;
  const CartridgeHeader& h = image.header;
  if (!with_patch) row("layout", show_layout(image.layout));
  row("name", shown_text(h.name));
  // The name is null for an unknown media type, whose byte is then shown by show_chars without a
  // name.
  const char* media = media_type_name(h.media_type);
  row("media type", media ? shown_text(std::string(1, static_cast<char>(h.media_type))) + " (" + media + ")"
                          : show_chars(&h.media_type, 1));
  if (!with_patch) {
    row("cartridge ID", show_chars(h.cartridge_id, kCartridgeIdSize));
    row("country", show_country(h.country_code));
  }
  row("release", number(h.release));
  if (!with_patch) row("checksum", show_words(image.boot.header));
  row("boot code", std::string(boot_variant_name(image.boot.variant)) + " (CRC-32 " + hex32(image.boot.boot_code_crc) + ")");
  row("boot checksum", show_boot_verdict(image.boot_verdict));
  print_hashes(image);
}

// Expects both files readable and the patch's signature right; print_sections checks this before
// the call.
void print_pair(const Report& r) {
  const FrontCheck& check = r.pair.front;
  const ImageFacts& image = r.image;
  std::printf("%*s%-*s %s\n", kLabelWidth + 2, "", kValueWidth, "patch expects", "image holds");
  for (const FieldShown& shown : kFieldsShown) {
    const FieldCheck& f = check[shown.field];
    // A field taken from the image needs bytes found there, otherwise "-" is shown. Other fields
    // do not depend on found_size.
    const bool found = !shown.from_image || f.found_size > 0;
    side_by_side(shown.pair_label, held(shown, check), found ? shown.found(f, image) : kNone, mark_of(f));
  }
  const PairFacts& pair = r.pair;
  if (pair.already_holds) row("records", msg::kAlreadyHolds);
  if (pair.result_known)
    row("patched", number(pair.result_size) + " bytes, boot checksum " + show_words(pair.result_boot.header) + ": " +
                       show_boot_verdict(pair.result_verdict));
}

// The sections of a report on a patch of another format, an empty line after each.
void print_other_sections(const Report& r) {
  print_other_patch(r);
  std::printf("\n");
  if (r.image.given) {
    print_image(r, false);
    std::printf("\n");
  }
  // Without a source CRC or a result in the image's own layout, print_other_pair would print
  // nothing and leave a second empty line behind.
  if (r.pair.judged && (r.patch.seam.has_source_crc ||
                        (r.pair.verdict.has_result && r.pair.verdict.kind != VerdictKind::OtherLayout))) {
    print_other_pair(r);
    std::printf("\n");
  }
}

// The sections of every other report, an empty line after each.
void print_sections(const Report& r) {
  const bool both = r.patch.given && r.image.given;
  if (r.patch.given) {
    // Null and zero sizes stand for "no image", so the front is judged by itself, as decide() does
    // for its own check.
    print_patch(r, check_front(r.patch.front, r.patch.front_size, nullptr, 0, 0), both);
    std::printf("\n");
  }
  if (r.image.given) {
    print_image(r, both);
    std::printf("\n");
  }
  if (both && r.patch.readable() && r.image.readable() &&
      r.pair.front[FrontField::Signature].verdict == ovp::Verdict::Same) {
    print_pair(r);
    std::printf("\n");
  }
}

}  // namespace

// Expects r.summary to be filled in already. `quiet` drops the sections but leaves the verdict
// line unchanged.
void print_text(const Report& r, bool quiet) {
  const Summary& v = r.summary;
  if (!quiet) {
    if (r.patch.given && r.patch.other_format)
      print_other_sections(r);
    else
      print_sections(r);
  }
  std::printf("%s", msg::kVerdict);
  if (v.message) {
    // OVPFIX's line, without its line end.
    const std::string line = v.message;
    // The last character is dropped unseen, so a message has to end in its line end: one of 12
    // characters prints its first 11. Without a message, the reason follows kVerdict directly.
    std::printf("%s: ", line.substr(0, line.size() - 1).c_str());
  }
  std::printf("%s\n", v.reason.c_str());
}

}  // namespace ovp::info
