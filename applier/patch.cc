// The patch is read once, front to back, through one fixed buffer.
#include <algorithm>
#include <cstring>

#include "applier/applier.h"
#include "common/platform.h"

namespace ovp::applier {

namespace {

constexpr std::size_t kPatchBufferSize = 64 * 1024;

std::FILE* patch_stream = nullptr;
// The slack lets a record's data be read 16 bytes at a time (ImageStream::put).
std::uint8_t buffer[kPatchBufferSize + ImageStream::kSlack];
std::size_t start = 0;  // next unread byte in the buffer
std::size_t end = 0;    // bytes held

}  // namespace

bool patch_open(const char* path) {
  patch_stream = open_file(path, "rb");
  if (patch_stream == nullptr) return false;
  std::setvbuf(patch_stream, nullptr, _IONBF, 0);
  start = end = 0;
  return true;
}

void patch_close() {
  if (patch_stream) std::fclose(patch_stream);
  patch_stream = nullptr;
}

std::size_t patch_read(void* out, std::size_t size) {
  auto* dst = static_cast<std::uint8_t*>(out);
  std::size_t got = 0;
  while (got < size) {
    if (start == end) {
      start = 0;
      end = std::fread(buffer, 1, kPatchBufferSize, patch_stream);
      if (end == 0) break;
    }
    const std::size_t n = std::min(size - got, end - start);
    std::memcpy(dst + got, buffer + start, n);
    start += n;
    got += n;
  }
  return got;
}

const std::uint8_t* patch_peek(std::size_t* available) {
  if (start == end) {
    start = 0;
    end = std::fread(buffer, 1, kPatchBufferSize, patch_stream);
  }
  *available = end - start;
  return buffer + start;
}

void patch_skip(std::size_t size) { start += size; }

}  // namespace ovp::applier
