// The patch file is written front to back through one fixed buffer, so that a
// record costs a memory copy and the file sees few large writes.
#include <cstring>

#include "common/platform.h"
#include "creator/creator.h"

namespace ovp::creator {

namespace {

constexpr std::size_t kOutputBufferSize = 64 * 1024;
static_assert(kOutputBufferSize >= kOutputReserveMax);

std::FILE* output_stream = nullptr;
std::uint8_t buffer[kOutputBufferSize];
std::size_t buffered = 0;
bool failed = false;

void drain() {
  if (buffered > 0 && !failed && std::fwrite(buffer, 1, buffered, output_stream) != buffered)
    failed = true;
  buffered = 0;
}

}  // namespace

bool output_open(const char* path) {
  output_stream = open_file(path, "wb");
  if (output_stream == nullptr) return false;
  std::setvbuf(output_stream, nullptr, _IONBF, 0);
  buffered = 0;
  failed = false;
  return true;
}

void output_write(const void* data, std::size_t size) {
  if (size > kOutputBufferSize - buffered) drain();
  if (size > kOutputBufferSize) {
    if (!failed && std::fwrite(data, 1, size, output_stream) != size) failed = true;
    return;
  }
  std::memcpy(buffer + buffered, data, size);
  buffered += size;
}

std::uint8_t* output_reserve(std::size_t size) {
  if (size > kOutputBufferSize - buffered) drain();
  return buffer + buffered;
}

void output_commit(std::size_t size) { buffered += size; }

bool output_close() {
  if (output_stream == nullptr) return true;
  drain();
  if (std::ferror(output_stream)) failed = true;
  if (std::fclose(output_stream) != 0) failed = true;
  output_stream = nullptr;
  return !failed;
}

}  // namespace ovp::creator
