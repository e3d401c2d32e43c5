// The patch, read once from its first byte to its last through one chunk of
// 64 KiB: the front, then every record, each handed on whole (a record that
// the chunk's edge cuts is moved before the next chunk), and the CRC of every
// byte when the patch carries one.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/platform.h"
#include "info/info.h"
#include "info/messages.h"

namespace ovp::info {

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
// Room before the chunk for the bytes of a record that the last one cut, a
// page so that the chunk stays page-aligned.
constexpr std::size_t kHead = 4096;
static_assert(kHead >= kMaxRecordSize, "a cut record must fit before the chunk");
alignas(4096) std::uint8_t buffer[kHead + kChunkSize];
std::uint8_t* const chunk = buffer + kHead;

std::string reason(const char* format, const char* path) {
  const char* why = std::strerror(errno);
  char line[1024];
  std::snprintf(line, sizeof line, format, path, why);
  return line;
}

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

}  // namespace

void read_patch() {
  PatchFacts& patch = state.patch;
  errno = 0;
  std::FILE* file = open_file(patch.path, "rb");
  if (file == nullptr) {
    patch.error = reason(msg::kCannotOpen, patch.path);
    return;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);

  // The first chunk and the front.
  errno = 0;
  std::int64_t got = read_at(file, 0, chunk, kChunkSize);
  if (got < 0) {
    patch.error = reason(msg::kCannotRead, patch.path);
    patch.read_failed = true;
    std::fclose(file);
    return;
  }
  std::size_t held = static_cast<std::size_t>(got);
  patch.front_size = std::min(held, kFixedPartSize);
  std::memcpy(patch.front, chunk, patch.front_size);
  patch.looks_like_image = held >= kOrderSignatureSize && detect_image_layout(chunk) != ImageLayout::None;

  // The front on its own, and against the image.
  const FrontCheck alone = check_front(patch.front, patch.front_size, nullptr, 0, 0);
  const bool pair = state.image.readable();
  if (pair)
    state.pair.front = check_front(patch.front, patch.front_size, state.image.head, state.image.head_size,
                                   state.image.size);
  // Records are walked only behind a whole front of the one type and method.
  patch.walked = patch.front_size == kFixedPartSize && alone[FrontField::Signature].verdict == ovp::Verdict::Same &&
                 alone[FrontField::PatchType].verdict == ovp::Verdict::Same &&
                 alone[FrontField::EncodingMethod].verdict == ovp::Verdict::Same;
  patch.has_crc = patch.front_size == kFixedPartSize && patch_has_crc(patch.front);
  if (patch.has_crc) patch.crc_stored = static_cast<std::uint32_t>(get_le32(patch.front + kIntegrityCrcOffset));
  if (pair && patch.walked) pair_begin();

  std::uint32_t crc = patch.has_crc ? patch_crc_update(0, chunk, held, 0) : 0;

  // A file that is no patch of this kind is not read on: only its size counts.
  if (!patch.walked && !patch.has_crc) {
    patch.size = seek_to_end(file);
    std::fclose(file);
    return;
  }

  std::int64_t chunk_at = 0;  // patch offset of chunk[0]
  std::size_t start = kHead + patch.front_size;
  std::size_t end = kHead + held;
  bool at_end = held < kChunkSize;
  for (;;) {
    // Every whole record the buffer holds, counted, then held against the image.
    const std::size_t first = start;
    while (patch.walked) {
      const DecodedRecord r = decode_record(buffer + start, end - start);
      if (r.kind != RecordKind::Data && r.kind != RecordKind::Fill) break;
      const std::int64_t at = chunk_at + static_cast<std::int64_t>(start) - static_cast<std::int64_t>(kHead);
      count(patch, r, at);
      start += r.size;
    }
    if (pair && patch.walked) pair_take_records(buffer + first, buffer + start);
    if (at_end) break;

    // The next chunk, behind what is left of this one: a record that the
    // chunk's edge cut, or nothing when the records are not walked.
    if (!patch.walked) start = end;
    const std::size_t keep = end - start;
    std::memmove(chunk - keep, buffer + start, keep);
    start = kHead - keep;
    chunk_at += static_cast<std::int64_t>(held);
    errno = 0;
    got = read_at(file, chunk_at, chunk, kChunkSize);
    if (got < 0) {
      patch.error = reason(msg::kCannotRead, patch.path);
      patch.read_failed = true;
      std::fclose(file);
      return;
    }
    held = static_cast<std::size_t>(got);
    end = kHead + held;
    at_end = held < kChunkSize;
    if (patch.has_crc) crc = patch_crc_update(crc, chunk, held, chunk_at);
  }
  patch.size = chunk_at + static_cast<std::int64_t>(held);
  std::fclose(file);

  // Where the records end: cleanly, behind one to three stray bytes, or
  // inside a record cut short.
  if (patch.walked) {
    const std::size_t left = end - start;
    if (left >= kOffsetSize)
      patch.cut_at = patch.size - static_cast<std::int64_t>(left);
    else
      patch.stray = left;
  }
  patch.crc_computed = crc;
  if (pair && patch.walked) pair_finish();
}

}  // namespace ovp::info
