// PPF behind the seam (formats/patch.h); the format is described in ppf.h.
#include "formats/ppf/ppf.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace ovp {

extern const PatchFormat kPpfPatchFormat;

namespace {

using namespace ppf;

std::uint64_t load_le(const std::uint8_t* p, std::size_t size) {
  std::uint64_t v = 0;
  for (std::size_t i = size; i-- > 0;) v = v << 8 | p[i];
  return v;
}

bool holds_at(Bytes b, std::size_t at, const char* text, std::size_t size) {
  return at <= b.size && size <= b.size - at && std::memcmp(b.data + at, text, size) == 0;
}

// Where the parts of a patch lie, read from its header and its end.
struct Layout {
  int version = 0;  // 1, 2 or 3
  std::size_t records_at = 0;
  std::size_t records_end = 0;  // the FILE_ID.DIZ block's start, or the file's end
  std::size_t offset_size = 4;
  bool undo = false;
  bool has_block = false;
  std::uint64_t block_image_at = kBlockImageAt;
  bool has_source_size = false;
  std::uint64_t source_size = 0;
  bool has_diz = false;
  std::size_t diz_at = 0, diz_size = 0;  // the text
};

// The version the magic names: 0 for none.
int version_of(Bytes first) {
  if (first.size < kMagicSize) return 0;
  if (std::memcmp(first.data, kMagic1, kMagicSize) == 0) return 1;
  if (std::memcmp(first.data, kMagic2, kMagicSize) == 0) return 2;
  if (std::memcmp(first.data, kMagic3, kMagicSize) == 0) return 3;
  return 0;
}

// The FILE_ID.DIZ block, found from the end of the file (ppf.h).
Problem find_diz(Bytes patch, Layout& l) {
  l.records_end = patch.size;
  const std::size_t width = l.version == 2 ? kDizLengthSize2 : kDizLengthSize3;
  const std::size_t other = l.version == 2 ? kDizLengthSize3 : kDizLengthSize2;
  auto end_marker_at = [&](std::size_t w, std::size_t& at) {
    if (patch.size < l.records_at + kDizEndSize + w) return false;
    at = patch.size - w - kDizEndSize;
    return holds_at(patch, at, kDizEnd, kDizEndSize);
  };
  std::size_t end_at = 0;
  if (!end_marker_at(width, end_at)) {
    if (end_marker_at(other, end_at)) return Problem{Reason::Unsupported, end_at};
    return Problem{};
  }
  // The text's length, then the begin marker before the text.
  const std::uint64_t length = load_le(patch.data + patch.size - width, width);
  if (l.version == 3 && length > kMaxDizSize3) return Problem{Reason::Malformed, patch.size - width};
  const std::size_t room = end_at - l.records_at;
  if (room < kDizBeginSize || length > room - kDizBeginSize) return Problem{Reason::Malformed, end_at};
  const std::size_t begin = end_at - static_cast<std::size_t>(length) - kDizBeginSize;
  if (!holds_at(patch, begin, kDizBegin, kDizBeginSize)) return Problem{Reason::Malformed, end_at};
  l.records_end = begin;
  l.has_diz = true;
  l.diz_at = begin + kDizBeginSize;
  l.diz_size = static_cast<std::size_t>(length);
  return Problem{};
}

// The header's fields and the block at the end; not the records.
Problem read_layout(Bytes patch, Layout& l) {
  l = Layout{};
  l.version = version_of(patch);
  if (l.version == 0) {
    // A file cut inside the magic is still told as a cut.
    bool begun = patch.size == 0;
    if (patch.size < kMagicSize)
      for (const char* magic : {kMagic1, kMagic2, kMagic3}) begun = begun || std::memcmp(patch.data, magic, patch.size) == 0;
    return Problem{begun ? Reason::Truncated : Reason::Malformed, 0};
  }
  if (patch.size <= kMethodAt) return Problem{Reason::Truncated, 0};
  if (patch.data[kMethodAt] != l.version - 1) return Problem{Reason::Malformed, kMethodAt};
  std::size_t header = kHeader1Size;
  if (l.version == 2) {
    header = kHeaderWithBlockSize;
    l.has_block = true;
  } else if (l.version == 3) {
    if (patch.size < kHeader3ShortSize) return Problem{Reason::Truncated, 0};
    for (std::size_t at : {kImageTypeAt, kBlockCheckAt, kUndoAt})
      if (patch.data[at] > 1) return Problem{Reason::Malformed, at};
    l.block_image_at = patch.data[kImageTypeAt] == 1 ? kBlockImageAtGi : kBlockImageAt;
    l.has_block = patch.data[kBlockCheckAt] == 1;
    l.undo = patch.data[kUndoAt] == 1;
    l.offset_size = 8;
    header = l.has_block ? kHeaderWithBlockSize : kHeader3ShortSize;
  }
  if (patch.size < header) return Problem{Reason::Truncated, 0};
  if (l.version == 2) {
    l.has_source_size = true;
    l.source_size = load_le(patch.data + kSourceSizeAt, 4);
  }
  l.records_at = header;
  if (l.version == 1) {
    l.records_end = patch.size;
    return Problem{};
  }
  return find_diz(patch, l);
}

// One record as it stands in the patch.
struct Record {
  std::size_t at = 0;  // where it begins in the patch
  std::uint64_t offset = 0;
  std::size_t size = 0;                 // bytes written
  const std::uint8_t* bytes = nullptr;  // the new bytes, or nullptr for a fill
  std::uint8_t value = 0;               // a fill's byte
  const std::uint8_t* undo = nullptr;   // what stood there, when the patch says
};

// Walks every record in file order, handing each to `visit` until it returns
// false, and returns the first problem of the structure.
template <typename Visit>
Problem walk(Bytes patch, const Layout& l, std::uint64_t& records, Visit visit) {
  const std::size_t end = l.records_end;
  std::size_t pos = l.records_at;
  records = 0;
  auto fail = [&](Reason reason, std::size_t at) {
    // Where no block was found, a record that does not read where the bytes
    // are (2.0, 3.0: the start of) the begin marker is a FILE_ID.DIZ block
    // cut short, or (1.0) one that 1.0 does not have.
    if (l.version == 1 && holds_at(patch, at, kDizBegin, kDizBeginSize)) return Problem{Reason::TrailingData, at};
    if (l.version != 1 && !l.has_diz &&
        std::memcmp(patch.data + at, kDizBegin, std::min(end - at, kDizBeginSize)) == 0)
      return Problem{Reason::Truncated, at};
    return Problem{reason, at, reason == Reason::TooLarge ? kMaxTargetSize : 0};
  };
  while (pos < end) {
    Record r;
    r.at = pos;
    // The offset and the count.
    if (end - pos < l.offset_size + 1) return fail(Reason::Truncated, r.at);
    r.offset = load_le(patch.data + pos, l.offset_size);
    pos += l.offset_size;
    const std::size_t count = patch.data[pos++];
    // The bytes: new, then undo; or 1.0's fill.
    if (count == 0) {
      if (l.version != 1) return fail(Reason::Malformed, r.at);
      if (end - pos < 2) return fail(Reason::Truncated, r.at);
      r.value = patch.data[pos];
      r.size = patch.data[pos + 1];
      if (r.size == 0) return fail(Reason::Malformed, r.at);
      pos += 2;
    } else {
      const std::size_t need = l.undo ? 2 * count : count;
      if (end - pos < need) return fail(Reason::Truncated, r.at);
      r.size = count;
      r.bytes = patch.data + pos;
      if (l.undo) r.undo = r.bytes + count;
      pos += need;
    }
    // Where it writes.
    if (l.version == 3 && r.offset > kMaxOffset3) return fail(Reason::Malformed, r.at);
    if (r.offset > kMaxTargetSize || r.size > kMaxTargetSize - r.offset) return fail(Reason::TooLarge, r.at);
    ++records;
    if (!visit(r)) return Problem{};
  }
  return Problem{};
}

// The text with trailing spaces, NULs and line ends taken off.
std::string trimmed(const std::uint8_t* p, std::size_t size) {
  while (size > 0 && (p[size - 1] == ' ' || p[size - 1] == 0 || p[size - 1] == '\r' || p[size - 1] == '\n'))
    --size;
  return std::string(reinterpret_cast<const char*>(p), size);
}

std::string description_of(Bytes patch, const Layout& l) {
  if (l.has_diz) return trimmed(patch.data + l.diz_at, l.diz_size);
  const std::uint8_t* field = patch.data + kDescriptionAt;
  const void* zero = std::memchr(field, 0, kDescriptionSize);
  const std::size_t size =
      zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - field) : kDescriptionSize;
  return trimmed(field, size);
}

bool record_stands(const Record& r, const std::uint8_t* at) {
  return r.bytes ? std::memcmp(at, r.bytes, r.size) == 0
                 : std::all_of(at, at + r.size, [&](std::uint8_t b) { return b == r.value; });
}

void write_record(const Record& r, std::uint8_t* at) {
  if (r.bytes) {
    std::memcpy(at, r.bytes, r.size);
  } else {
    std::memset(at, r.value, r.size);
  }
}

// The one judgement of an image against the patch (ppf.h), for `fits` and
// `apply`; with `out`, the target is written there when it is None. The
// records have been walked whole before.
Problem judge(Bytes patch, const Layout& l, Bytes image, std::vector<std::uint8_t>* out) {
  if (image.size > kMaxTargetSize) return Problem{Reason::TooLarge, 0, kMaxTargetSize};
  if (l.has_source_size && image.size != l.source_size) return Problem{Reason::SourceSize, kSourceSizeAt};
  // Every record inside the image, and whether each already stands there.
  std::uint64_t records = 0;
  Problem outside;
  bool holds = true;
  walk(patch, l, records, [&](const Record& r) {
    if (r.offset > image.size || r.size > image.size - r.offset) {
      outside = Problem{Reason::SourceTooShort, r.at};
      return false;
    }
    if (holds) holds = record_stands(r, image.data + r.offset);
    return true;
  });
  if (!outside.ok()) return outside;
  holds = holds && records > 0;
  // The validation block.
  if (l.has_block) {
    const bool room = image.size >= kBlockSize && l.block_image_at <= image.size - kBlockSize;
    if (!room || std::memcmp(image.data + l.block_image_at, patch.data + kBlockAt, kBlockSize) != 0) {
      if (holds) return Problem{Reason::AlreadyApplied, 0};
      return Problem{room ? Reason::SourceMismatch : Reason::SourceTooShort, kBlockAt};
    }
  }
  if (!l.undo && holds) return Problem{Reason::AlreadyApplied, 0};
  // The records on a copy, each record's undo bytes held to what it meets.
  std::vector<std::uint8_t> local;
  std::vector<std::uint8_t>& target = out ? *out : local;
  if (!out && !l.undo) return Problem{};
  target.assign(image.data, image.data + image.size);
  Problem mismatch;
  walk(patch, l, records, [&](const Record& r) {
    std::uint8_t* at = target.data() + r.offset;
    if (r.undo && std::memcmp(at, r.undo, r.size) != 0) {
      mismatch = Problem{holds ? Reason::AlreadyApplied : Reason::SourceMismatch, holds ? 0 : r.at};
      return false;
    }
    write_record(r, at);
    return true;
  });
  if (!mismatch.ok()) {
    target.clear();
    return mismatch;
  }
  return Problem{};
}

bool bid(Bytes first) { return version_of(first) != 0; }

PatchFacts read(Bytes patch) {
  PatchFacts facts;
  facts.format = &kPpfPatchFormat;
  Layout l;
  facts.problem = read_layout(patch, l);
  if (!facts.problem.ok()) return facts;
  // The block, or the undo bytes of every record, tell the image it was made for.
  facts.identifies_source = l.has_block || l.undo;
  facts.has_source_size = facts.has_target_size = l.has_source_size;
  facts.source_size = facts.target_size = l.source_size;
  facts.description = description_of(patch, l);
  facts.problem = walk(patch, l, facts.pieces, [](const Record&) { return true; });
  return facts;
}

Problem fits(const PatchFacts& facts, Bytes patch, Bytes image) {
  if (!facts.problem.ok()) return facts.problem;
  Layout l;
  const Problem header = read_layout(patch, l);
  if (!header.ok()) return header;
  return judge(patch, l, image, nullptr);
}

Problem apply(const PatchFacts& facts, Bytes patch, Bytes source, std::vector<std::uint8_t>& target) {
  target.clear();
  if (!facts.problem.ok()) return facts.problem;
  // The fields and the records again from the patch itself: nothing else is trusted.
  Layout l;
  Problem p = read_layout(patch, l);
  std::uint64_t records = 0;
  if (p.ok()) p = walk(patch, l, records, [](const Record&) { return true; });
  if (!p.ok()) return p;
  return judge(patch, l, source, &target);
}

}  // namespace

// PPF writes records at offsets and records no whole size: a patch cut
// between two records reads whole. Its patches tell their image only where
// they carry the block (identifies_source).
extern const PatchFormat kPpfPatchFormat = {"PPF", "PPF", "record", "records", nullptr, ".ppf", true, false, false,
                                            kMaxTargetSize, bid, read, nullptr, fits, apply};

}  // namespace ovp
