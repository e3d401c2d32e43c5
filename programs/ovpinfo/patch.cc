// The patch, read once from its first byte to its last through one chunk of
// 64 KiB: the front, then every record, each handed on whole (a record that
// the chunk's edge cuts is moved before the next chunk), and the CRC of every
// byte when the patch carries one.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/platform.h"
#include "programs/ovpinfo/info.h"
#include "programs/ovpinfo/messages.h"

namespace ovp::info {

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
// Room before the chunk for the bytes of a record that the last one cut, a
// page so that the chunk stays page-aligned.
constexpr std::size_t kHead = 4096;
static_assert(kHead >= kMaxRecordSize, "a cut record must fit before the chunk");
// The buffer is the examination's; kAlign more bytes let the chunk begin on
// a page.
constexpr std::size_t kAlign = 4096;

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

// Where the walk through the chunks stands.
struct Walk {
  std::uint8_t* buffer = nullptr;  // kHead bytes, then the chunk
  std::uint8_t* chunk = nullptr;
  std::int64_t chunk_at = 0;  // patch offset of chunk[0]
  std::size_t held = 0;       // bytes in the chunk
  std::size_t start = 0;      // buffer index of the next record
  std::size_t end = 0;        // buffer index past the chunk's bytes
  std::uint32_t crc = 0;
};

// The first chunk and the front, on its own and against the image; the
// preview begun behind a front whose records are walked. False after a
// failed read, which has been told.
bool read_front(Examination& x, std::FILE* file, bool pair, Walk& walk) {
  PatchFacts& patch = x.report.patch;
  std::uint8_t* const chunk = walk.chunk;
  errno = 0;
  const std::int64_t got = read_at(file, 0, chunk, kChunkSize);
  if (got < 0) {
    fail_read(x, file);
    return false;
  }
  const auto held = static_cast<std::size_t>(got);
  patch.front_size = std::min(held, kFixedPartSize);
  std::memcpy(patch.front, chunk, patch.front_size);
  patch.looks_like_image = held >= kOrderSignatureSize && detect_image_layout(chunk) != ImageLayout::None;

  const FrontCheck alone = check_front(patch.front, patch.front_size, nullptr, 0, 0);
  if (pair)
    x.report.pair.front = check_front(patch.front, patch.front_size, x.report.image.head,
                                      x.report.image.head_size, x.report.image.size);
  // Records are walked only behind a whole front of the one type and method.
  patch.walked = patch.front_size == kFixedPartSize && alone[FrontField::Signature].verdict == ovp::Verdict::Same &&
                 alone[FrontField::PatchType].verdict == ovp::Verdict::Same &&
                 alone[FrontField::EncodingMethod].verdict == ovp::Verdict::Same;
  patch.has_crc = patch.front_size == kFixedPartSize && patch_has_crc(patch.front);
  if (patch.has_crc) patch.crc_stored = static_cast<std::uint32_t>(get_le32(patch.front + kIntegrityCrcOffset));
  if (pair && patch.walked) pair_begin(x);

  walk.held = held;
  walk.start = kHead + patch.front_size;
  walk.end = kHead + held;
  walk.crc = patch.has_crc ? patch_crc_update(0, chunk, held, 0) : 0;
  return true;
}

// Every whole record the buffer holds, counted, then held against the image.
void take_records(Examination& x, Walk& walk, bool pair) {
  PatchFacts& patch = x.report.patch;
  std::uint8_t* const buffer = walk.buffer;
  if (!patch.walked) return;
  const std::size_t first = walk.start;
  for (;;) {
    const DecodedRecord r = decode_record(buffer + walk.start, walk.end - walk.start);
    if (r.kind != RecordKind::Data && r.kind != RecordKind::Fill) break;
    const std::int64_t at = walk.chunk_at + static_cast<std::int64_t>(walk.start) - static_cast<std::int64_t>(kHead);
    count(patch, r, at);
    walk.start += r.size;
  }
  if (pair) pair_take_records(x, buffer + first, buffer + walk.start);
}

// The rest of the patch, chunk after chunk, each behind what is left of the
// one before: a record that the chunk's edge cut, or nothing when the records
// are not walked. False after a failed read, which has been told.
bool read_chunks(Examination& x, std::FILE* file, bool pair, Walk& walk) {
  PatchFacts& patch = x.report.patch;
  std::uint8_t* const buffer = walk.buffer;
  std::uint8_t* const chunk = walk.chunk;
  for (;;) {
    take_records(x, walk, pair);
    if (walk.held < kChunkSize) return true;

    if (!patch.walked) walk.start = walk.end;
    const std::size_t keep = walk.end - walk.start;
    std::memmove(chunk - keep, buffer + walk.start, keep);
    walk.start = kHead - keep;
    walk.chunk_at += static_cast<std::int64_t>(walk.held);
    errno = 0;
    const std::int64_t got = read_at(file, walk.chunk_at, chunk, kChunkSize);
    if (got < 0) {
      fail_read(x, file);
      return false;
    }
    walk.held = static_cast<std::size_t>(got);
    walk.end = kHead + walk.held;
    if (patch.has_crc) walk.crc = patch_crc_update(walk.crc, chunk, walk.held, walk.chunk_at);
  }
}

// The patch read to its end: its size, where the records end (cleanly,
// behind one to three stray bytes, or inside a record cut short), its CRC,
// and the preview's findings.
void finish_patch(Examination& x, std::FILE* file, bool pair, const Walk& walk) {
  PatchFacts& patch = x.report.patch;
  patch.size = walk.chunk_at + static_cast<std::int64_t>(walk.held);
  std::fclose(file);
  if (patch.walked) {
    const std::size_t left = walk.end - walk.start;
    if (left >= kOffsetSize)
      patch.cut_at = patch.size - static_cast<std::int64_t>(left);
    else
      patch.stray = left;
  }
  patch.crc_computed = walk.crc;
  if (pair && patch.walked) pair_finish(x);
}

}  // namespace

void read_patch(Examination& x) {
  PatchFacts& patch = x.report.patch;
  errno = 0;
  std::FILE* file = open_file(patch.path, "rb");
  if (file == nullptr) {
    patch.error = file_error(msg::kCannotOpen, patch.path);
    return;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);

  const bool pair = x.report.image.readable();
  if (!x.buffer) x.buffer = std::make_unique<std::uint8_t[]>(kAlign + kHead + kChunkSize);
  Walk walk;
  const auto start = reinterpret_cast<std::uintptr_t>(x.buffer.get());
  walk.buffer = x.buffer.get() + (kAlign - (start + kHead) % kAlign) % kAlign;
  walk.chunk = walk.buffer + kHead;
  if (!read_front(x, file, pair, walk)) return;
  // A file that is no patch of this kind is not read on: only its size counts.
  if (!patch.walked && !patch.has_crc) {
    patch.size = seek_to_end(file);
    std::fclose(file);
    return;
  }
  if (!read_chunks(x, file, pair, walk)) return;
  finish_patch(x, file, pair, walk);
}

}  // namespace ovp::info
