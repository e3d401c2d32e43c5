/*
 * Tells what a file is from its first bytes, looks up format tables, and runs the steps that are
 * the same for every patch format. Format-specific work goes through the function pointers of the
 * tables in kPatchFormats, whose order decides which format bids first. PatchFacts carry the
 * outcome of a read into the whole check and the layout trials, so a read comes before both.
 */
#include "formats/patch.h"

#include <cstring>

namespace ovp {

// The formats read here (registry.cc, generated from OVP_PATCH_FORMATS).
extern const PatchFormat* const kPatchFormats[];
extern const std::size_t kPatchFormatCount;

namespace {

// The size test comes first, so memcmp never reads past a short file.
bool begins_with(Bytes first, const char* signature, std::size_t size) {
  return first.size >= size && std::memcmp(first.data, signature, size) == 0;
}

// Files known by their first bytes that no reader here takes.
struct Known {
  const char* signature;
  // Stored rather than measured: the xz signature ends in a zero byte, which strlen would leave
  // out.
  std::size_t size;
  FileKind kind;
  const char* name;
};
constexpr Known kKnown[] = {
    {"PK\x03\x04", 4, FileKind::Archive, "zip"},
    {"PK\x05\x06", 4, FileKind::Archive, "zip"},
    {"7z\xBC\xAF\x27\x1C", 6, FileKind::Archive, "7z"},
    {"\x1F\x8B", 2, FileKind::Archive, "gzip"},
    {"Rar!\x1A\x07", 6, FileKind::Archive, "RAR"},
    {"\xFD" "7zXZ\x00", 6, FileKind::Archive, "xz"},
};

}  // namespace

const char* reason_name(Reason reason) {
  switch (reason) {
    case Reason::None: return "none";
    case Reason::Truncated: return "truncated";
    case Reason::Malformed: return "malformed";
    case Reason::PatchChecksum: return "patchChecksum";
    case Reason::TooLarge: return "tooLarge";
    case Reason::TrailingData: return "trailingData";
    case Reason::Unsupported: return "unsupported";
    case Reason::SourceSize: return "sourceSize";
    case Reason::SourceChecksum: return "sourceChecksum";
    case Reason::SourceMismatch: return "sourceMismatch";
    case Reason::SourceTooShort: return "sourceTooShort";
    case Reason::TargetChecksum: return "targetChecksum";
    case Reason::AlreadyApplied: return "alreadyApplied";
  }
  return "none";
}

const PatchFormat* format_of(Bytes first) {
  for (std::size_t i = 0; i < kPatchFormatCount; ++i)
    if (kPatchFormats[i]->bid(first)) return kPatchFormats[i];
  return nullptr;
}

// Reads through facts.format without a test, so the facts must already name their table.
bool tells_its_image(const PatchFacts& facts) {
  return facts.format->tells_image && (facts.identifies_source || facts.format->piece_checksum != nullptr);
}

void check_whole(PatchFacts& facts, Bytes patch) {
  if (facts.whole_checked) return;
  // Set even when the check below is skipped, so a problem that read found stays and a second call
  // changes nothing.
  facts.whole_checked = true;
  if (facts.problem.ok() && facts.format != nullptr && facts.format->check != nullptr)
    facts.problem = facts.format->check(facts, patch);
}

PatchFacts read_alone(const PatchFormat& format, Bytes patch) {
  PatchFacts facts = format.read(patch);
  // Set before check_whole, which finds the format's check through this pointer.
  facts.format = &format;
  check_whole(facts, patch);
  return facts;
}

std::string fact_value(const PatchFacts& facts, const char* key) {
  for (const FactRow& row : facts.rows)
    if (row.key == key) return row.value;
  return "";
}

PatchFormats patch_formats() { return PatchFormats{kPatchFormats, kPatchFormatCount}; }

const PatchFormat* patch_format(const char* key) {
  if (key == nullptr) return nullptr;
  for (std::size_t i = 0; i < kPatchFormatCount; ++i)
    if (std::strcmp(kPatchFormats[i]->key, key) == 0) return kPatchFormats[i];
  return nullptr;
}

Recognition recognize(Bytes first) {
  Recognition r;
  if (first.size == 0) {
    r.kind = FileKind::Empty;
    return r;
  }
  // Patch signatures are tried before image layouts and archives, so a file that a format bids for
  // is a patch whatever else it resembles.
  if (const PatchFormat* format = format_of(first)) {
    r.kind = FileKind::Patch;
    r.format = format;
    r.name = format->name;
    return r;
  }
  // detect_image_layout gets a pointer without a size, so the length is tested here.
  if (first.size >= kOrderSignatureSize) {
    r.layout = detect_image_layout(first.data);
    if (r.layout != ImageLayout::None) {
      r.kind = FileKind::Image;
      return r;
    }
  }
  for (const Known& known : kKnown) {
    if (begins_with(first, known.signature, known.size)) {
      r.kind = known.kind;
      r.name = known.name;
      return r;
    }
  }
  return r;
}

Fit fit_in_layouts(const PatchFormat& format, const PatchFacts& facts, Bytes patch, Bytes image,
                   ImageLayout image_layout) {
  Fit fit;
  fit.as_is = format.fits(facts, patch, image);
  if (fit.as_is.ok()) return fit;
  // The image converted to each other layout, one copy at a time.
  std::vector<std::uint8_t> copy;
  for (ImageLayout layout : {ImageLayout::BigEndian, ImageLayout::PairSwapped, ImageLayout::LittleEndian}) {
    // A PairSwapped image is tried as BigEndian, then LittleEndian; one with no known layout as
    // PairSwapped, then LittleEndian.
    if (layout == image_layout || (image_layout == ImageLayout::None && layout == ImageLayout::BigEndian))
      continue;
    // Copied afresh each time, because the conversion changes the copy in place.
    copy.assign(image.data, image.data + image.size);
    convert_layout(copy.data(), copy.size(), image_layout, layout);
    const Problem p = format.fits(facts, patch, Bytes{copy.data(), copy.size()});
    // The first layout that fits is kept, but the loop goes on, since a later one may still set
    // holds_layout.
    if (p.ok() && fit.fits_layout == ImageLayout::None) fit.fits_layout = layout;
    if (p.reason == Reason::AlreadyApplied && fit.holds_layout == ImageLayout::None)
      fit.holds_layout = layout;
  }
  return fit;
}

}  // namespace ovp
