// The patch, read once from its first byte to its last through the OVP reader
// and the buffer of the examination: the front, then every record, each
// handed on whole, and the CRC of every byte when the patch carries one.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/platform.h"
#include "formats/ovp/reader.h"
#include "programs/ovpinfo/examination.h"
#include "programs/ovpinfo/messages.h"

namespace ovp::info {

namespace {

// A record's place in the counts.
void count(PatchFacts& patch, const DecodedRecord& r, std::int64_t at) {
  ++patch.records;
  std::int64_t offset;
  std::int64_t size;
  if (r.kind == RecordKind::Data) {
    ++patch.data_records;
    offset = r.data.offset;
    size = r.data.length;
  } else {
    ++patch.fill_records;
    offset = r.fill.offset;
    size = r.fill.repeat_count;
  }
  patch.bytes_written += size;
  if (offset < 0) {
    // 2^31 and above: no file position can be set there.
    if (patch.far_at < 0) {
      patch.far_at = at;
      patch.far_offset = static_cast<std::uint32_t>(offset);
    }
    return;
  }
  if (size == 0) return;
  patch.lowest = patch.lowest < 0 ? offset : std::min(patch.lowest, offset);
  patch.highest = std::max(patch.highest, offset + size - 1);
  patch.reach = std::max(patch.reach, offset + size);
}

// The read that failed, in the system's words; the patch is closed.
void fail_read(Examination& x, std::FILE* file) {
  PatchFacts& patch = x.report.patch;
  patch.error = file_error(msg::kCannotRead, patch.path);
  patch.read_failed = true;
  std::fclose(file);
}

// The front, on its own and against the image; the preview begun behind a
// front whose records are walked. False after a failed read, which has been
// told.
bool read_front(Examination& x, std::FILE* file, bool pair) {
  PatchFacts& patch = x.report.patch;
  PatchReader& reader = x.patch_reader;
  errno = 0;
  patch.front_size = reader.rewind() ? reader.read(patch.front, kFixedPartSize) : 0;
  if (reader.failed()) {
    fail_read(x, file);
    return false;
  }
  patch.looks_like_image =
      patch.front_size >= kOrderSignatureSize && detect_image_layout(patch.front) != ImageLayout::None;

  const FrontCheck alone = check_front(patch.front, patch.front_size, nullptr, 0, 0);
  if (pair)
    x.report.pair.front = check_front(patch.front, patch.front_size, x.report.image.head,
                                      x.report.image.head_size, x.report.image.size);
  // Records are walked only behind a whole front of the one type and method.
  patch.walked = patch.front_size == kFixedPartSize && alone[FrontField::Signature].verdict == ovp::Verdict::Same &&
                 alone[FrontField::PatchType].verdict == ovp::Verdict::Same &&
                 alone[FrontField::EncodingMethod].verdict == ovp::Verdict::Same;
  patch.has_crc = patch.front_size == kFixedPartSize && patch_has_crc(patch.front);
  if (patch.has_crc) {
    patch.crc_stored = static_cast<std::uint32_t>(get_le32(patch.front + kIntegrityCrcOffset));
    reader.keep_crc();
  }
  if (pair && patch.walked) pair_begin(x);
  return true;
}

// The rest of the patch, to its end: every whole record counted, then held
// against the image; or, when the records are not walked, its bytes for the
// CRC alone. False after a failed read, which has been told.
bool read_records(Examination& x, std::FILE* file, bool pair) {
  PatchFacts& patch = x.report.patch;
  PatchReader& reader = x.patch_reader;
  errno = 0;
  const RecordsEnding ending = walk_records(reader, [&](const std::uint8_t* p, const std::uint8_t* end) {
    if (!patch.walked) return end;
    const std::uint8_t* const first = p;
    for (;;) {
      const DecodedRecord r = decode_record(p, static_cast<std::size_t>(end - p));
      if (r.kind != RecordKind::Data && r.kind != RecordKind::Fill) break;
      count(patch, r, reader.offset_of(p));
      p += r.size;
    }
    if (pair) pair_take_records(x, first, p);
    return p;
  });
  if (ending.how == RecordsEnd::ReadFailed) {
    fail_read(x, file);
    return false;
  }
  // The patch read to its end: its size, where the records end (cleanly,
  // behind one to three stray bytes, or inside a record cut short), its CRC,
  // and the preview's findings.
  patch.size = reader.size_read();
  std::fclose(file);
  if (patch.walked) {
    if (ending.how == RecordsEnd::Cut)
      patch.cut_at = ending.at;
    else
      patch.stray = ending.left;
  }
  patch.crc_computed = reader.crc();
  if (pair && patch.walked) pair_finish(x);
  return true;
}

}  // namespace

void read_patch(Examination& x) {
  PatchFacts& patch = x.report.patch;
  std::FILE* file = open_to_read(patch.path, patch.error, true);
  if (file == nullptr) return;

  const bool pair = x.report.image.readable();
  x.patch_reader.open(file, *x.patch_buffer, read_at);
  if (!read_front(x, file, pair)) return;
  // A file that is no patch of this kind is not read on: only its size counts.
  if (!patch.walked && !patch.has_crc) {
    patch.size = seek_to_end(file);
    std::fclose(file);
    return;
  }
  read_records(x, file, pair);
}

}  // namespace ovp::info
