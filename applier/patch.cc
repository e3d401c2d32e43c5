// The patch is read front to back through one fixed buffer: once to check it
// whole (with its CRC, when it has one, folded in as the bytes arrive), then
// once to apply it.
#include <algorithm>
#include <cstring>

#include "applier/applier.h"
#include "applier/messages.h"
#include "common/platform.h"
#include "format/crc32.h"

namespace ovp::applier {

namespace {

constexpr std::size_t kPatchBufferSize = 64 * 1024;

std::FILE* patch_stream = nullptr;
// The slack lets a record's data be read 16 bytes at a time (ImageStream::put).
alignas(4096) std::uint8_t buffer[kPatchBufferSize + ImageStream::kSlack];
std::size_t start = 0;       // next unread byte in the buffer
std::size_t end = 0;         // bytes held
bool crc_on = false;
std::uint32_t crc = 0;

// Refills the empty buffer; 0 at the end of the patch. A read error ends the run.
std::size_t refill() {
  start = end = 0;
  const std::int64_t n = read_up_to(patch_stream, buffer, kPatchBufferSize);
  if (n < 0) fail(msg::kReadFailed);
  end = static_cast<std::size_t>(n);
  if (crc_on) crc = crc32(crc, buffer, end);
  return end;
}

}  // namespace

bool patch_open(const char* path) {
  patch_stream = open_file(path, "rb");
  if (patch_stream == nullptr) return false;
  std::setvbuf(patch_stream, nullptr, _IONBF, 0);
  start = end = 0;
  crc_on = false;
  return true;
}

void patch_close() {
  if (patch_stream) std::fclose(patch_stream);
  patch_stream = nullptr;
}

void patch_rewind() {
  // Only a file can be read twice; a pipe cannot be checked before it is used.
  if (!seek_to(patch_stream, 0)) fail(msg::kReadFailed);
  start = end = 0;
  crc_on = false;
}

void patch_crc_from_here(std::uint32_t crc_before) {
  crc = crc32(crc_before, buffer + start, end - start);
  crc_on = true;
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
