// The patch is read front to back in chunks of 64 KiB at their own offsets,
// each into the same page-aligned place: once to check it whole (with its CRC
// folded in chunk by chunk), then once to apply it. The unread tail of a chunk
// (a record cut by the chunk's edge) is moved just before that place when the
// next chunk comes in, so that the reader sees one record whole.
#include <algorithm>
#include <cstring>

#include "applier/applier.h"
#include "applier/messages.h"
#include "common/platform.h"
#include "format/crc32.h"
#include "format/ovp_format.h"

namespace ovp::applier {

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
// Room before the chunk for the unread tail of the one before, a page so that
// the chunk itself stays page-aligned: the kernel copies a chunk fastest to an
// address that agrees with its file offset modulo a page.
constexpr std::size_t kHead = 4096;
static_assert(kHead >= kPatchHoldLimit, "the tail of a chunk must fit before the next one");

std::FILE* patch_stream = nullptr;
// The slack lets a record's data be read 16 bytes at a time (ImageStream::put).
alignas(4096) std::uint8_t buffer[kHead + kChunkSize + ImageStream::kSlack];
std::uint8_t* const chunk = buffer + kHead;
std::size_t start = kHead;     // next unread byte in the buffer
std::size_t end = kHead;       // end of the bytes held
std::int64_t chunk_at = 0;     // patch offset of chunk[0]
std::size_t chunk_size = 0;    // bytes of the patch in the chunk
bool at_end = false;           // the chunk holds the patch's last byte
bool crc_on = false;
bool chunk_folded = false;     // the chunk's bytes are in the CRC
std::uint32_t crc = 0;

// The CRC of the chunk's bytes, the reserved bytes of the front counted as zeros.
void fold_chunk() {
  if (!crc_on || chunk_folded) return;
  chunk_folded = true;
  const std::size_t n = chunk_size;
  const std::int64_t lo = static_cast<std::int64_t>(kReservedOffset);
  const std::int64_t hi = lo + static_cast<std::int64_t>(kReservedSize);
  if (chunk_at >= hi || chunk_at + static_cast<std::int64_t>(n) <= lo) {
    crc = crc32(crc, chunk, n);
    return;
  }
  static constexpr std::uint8_t kZeros[kReservedSize] = {};
  const auto from = static_cast<std::size_t>(std::max<std::int64_t>(lo - chunk_at, 0));
  const auto to = static_cast<std::size_t>(std::min<std::int64_t>(hi - chunk_at, static_cast<std::int64_t>(n)));
  crc = crc32(crc, chunk, from);
  crc = crc32(crc, kZeros, to - from);
  crc = crc32(crc, chunk + to, n - to);
}

// Reads the chunk at `at`. A read error ends the run.
void read_chunk(std::int64_t at) {
  const std::int64_t n = read_at(patch_stream, at, chunk, kChunkSize);
  if (n < 0) fail(msg::kReadFailed);
  chunk_at = at;
  chunk_size = static_cast<std::size_t>(n);
  chunk_folded = false;
  // A short read is the end of the file: read_at reads on until it has all.
  at_end = chunk_size < kChunkSize;
}

// Reads the next chunk, keeping the unread bytes (fewer than kHead) in front
// of it. False at the end of the patch.
bool refill() {
  if (at_end) return false;
  fold_chunk();
  const std::size_t keep = end - start;
  std::memmove(chunk - keep, buffer + start, keep);
  read_chunk(chunk_at + static_cast<std::int64_t>(chunk_size));
  start = kHead - keep;
  end = kHead + chunk_size;
  return chunk_size > 0;
}

}  // namespace

bool patch_open(const char* path) {
  patch_stream = open_file(path, "rb");
  if (patch_stream == nullptr) return false;
  std::setvbuf(patch_stream, nullptr, _IONBF, 0);
  // Nothing held yet: the first read is of the chunk at 0.
  start = end = kHead;
  chunk_at = 0;
  chunk_size = 0;
  at_end = false;
  crc_on = false;
  chunk_folded = false;
  return true;
}

void patch_close() {
  if (patch_stream) std::fclose(patch_stream);
  patch_stream = nullptr;
}

void patch_rewind() {
  // The first chunk is read again only when another one has replaced it.
  if (chunk_at != 0 || (chunk_size == 0 && !at_end)) read_chunk(0);
  start = kHead;
  end = kHead + chunk_size;
  crc_on = false;
  crc = 0;
}

void patch_keep_crc() {
  crc_on = chunk_at == 0;
  chunk_folded = false;
}

std::uint32_t patch_crc() {
  fold_chunk();
  return crc;
}

std::size_t patch_read(void* out, std::size_t size) {
  auto* dst = static_cast<std::uint8_t*>(out);
  std::size_t got = 0;
  while (got < size) {
    if (start == end && !refill()) break;
    const std::size_t n = std::min(size - got, end - start);
    std::memcpy(dst + got, buffer + start, n);
    start += n;
    got += n;
  }
  return got;
}

void patch_read_field(void* out, std::size_t size) {
  if (patch_read(out, size) != size) fail(msg::kPatchTruncated);
}

const std::uint8_t* patch_peek(std::size_t want, std::size_t* available) {
  if (end - start < want) refill();
  *available = end - start;
  return buffer + start;
}

bool patch_ended() { return at_end; }

void patch_skip(std::size_t size) { start += size; }

void patch_drain() {
  start = end;
  while (refill()) start = end;
}

}  // namespace ovp::applier
