// The patch is read front to back through one fixed buffer: once to check it
// whole (with its CRC folded in as the bytes arrive), then once to apply it.
#include <algorithm>
#include <cstring>

#include "applier/applier.h"
#include "applier/messages.h"
#include "common/platform.h"
#include "format/crc32.h"
#include "format/ovp_format.h"

namespace ovp::applier {

namespace {

constexpr std::size_t kPatchBufferSize = 64 * 1024;

std::FILE* patch_stream = nullptr;
// The slack lets a record's data be read 16 bytes at a time (ImageStream::put).
alignas(4096) std::uint8_t buffer[kPatchBufferSize + ImageStream::kSlack];
std::size_t start = 0;       // next unread byte in the buffer
std::size_t end = 0;         // bytes held
std::int64_t buffer_at = 0;  // patch offset of buffer[0]
bool crc_on = false;
std::uint32_t crc = 0;

// The CRC of the bytes just read into the buffer, the reserved bytes of the
// front counted as zeros.
void fold_crc(std::size_t n) {
  const std::int64_t lo = static_cast<std::int64_t>(kReservedOffset);
  const std::int64_t hi = lo + static_cast<std::int64_t>(kReservedSize);
  if (buffer_at >= hi || buffer_at + static_cast<std::int64_t>(n) <= lo) {
    crc = crc32(crc, buffer, n);
    return;
  }
  static constexpr std::uint8_t kZeros[kReservedSize] = {};
  const auto from = static_cast<std::size_t>(std::max<std::int64_t>(lo - buffer_at, 0));
  const auto to = static_cast<std::size_t>(std::min<std::int64_t>(hi - buffer_at, static_cast<std::int64_t>(n)));
  crc = crc32(crc, buffer, from);
  crc = crc32(crc, kZeros, to - from);
  crc = crc32(crc, buffer + to, n - to);
}

// Refills the empty buffer; 0 at the end of the patch. A read error ends the run.
std::size_t refill() {
  buffer_at += static_cast<std::int64_t>(end);
  start = end = 0;
  const std::int64_t n = read_up_to(patch_stream, buffer, kPatchBufferSize);
  if (n < 0) fail(msg::kReadFailed);
  end = static_cast<std::size_t>(n);
  if (crc_on) fold_crc(end);
  return end;
}

}  // namespace

bool patch_open(const char* path) {
  patch_stream = open_file(path, "rb");
  if (patch_stream == nullptr) return false;
  std::setvbuf(patch_stream, nullptr, _IONBF, 0);
  start = end = 0;
  buffer_at = 0;
  crc_on = false;
  return true;
}

void patch_close() {
  if (patch_stream) std::fclose(patch_stream);
  patch_stream = nullptr;
}

void patch_rewind(bool with_crc) {
  // Only a file can be read twice; a pipe cannot be checked before it is used.
  if (!seek_to(patch_stream, 0)) fail(msg::kReadFailed);
  start = end = 0;
  buffer_at = 0;
  crc_on = with_crc;
  crc = 0;
}

std::uint32_t patch_crc() { return crc; }

std::size_t patch_read(void* out, std::size_t size) {
  auto* dst = static_cast<std::uint8_t*>(out);
  std::size_t got = 0;
  while (got < size) {
    if (start == end && refill() == 0) break;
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

const std::uint8_t* patch_peek(std::size_t* available) {
  if (start == end) refill();
  *available = end - start;
  return buffer + start;
}

void patch_skip(std::size_t size) { start += size; }

void patch_drain() {
  start = end;
  while (refill() != 0) start = end;
}

}  // namespace ovp::applier
