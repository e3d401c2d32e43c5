// The calls of the platform layer that are the same on every system: they
// use nothing beyond standard C++ streams. The rest is in platform_posix.cc
// and platform_win32.cc, one of which the build links.
#include "common/platform.h"

#include <cerrno>
#include <cstddef>
#include <limits>
#include <utility>

#include "common/platform_internal.h"

namespace ovp {

namespace platform {

int run_on_words(std::vector<std::string>& words, int (*run)(int, char* const*)) {
  std::vector<char*> args;
  for (auto& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  return run(static_cast<int>(words.size()), args.data());
}

}  // namespace platform

bool can_open(const char* path, const char* mode) {
  std::FILE* file = open_file(path, mode);
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

std::int64_t read_up_to(std::FILE* file, void* out, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(out);
  std::size_t got = 0;
  while (got < size) {
    if (platform::fault_now(Fault::Read)) return -1;
    const std::size_t n = std::fread(p + got, 1, size - got, file);
    // An error after some bytes is an error all the same.
    if (std::ferror(file)) return -1;
    if (n == 0) break;
    got += n;
  }
  return static_cast<std::int64_t>(got);
}

void FileView::release() {
  if (mapping_ != nullptr) platform::unmap_file(data_, size_, mapping_);
  mapping_ = nullptr;
  data_ = nullptr;
  size_ = 0;
  buffer_ = std::vector<std::uint8_t>();
}

void FileView::take(FileView& other) noexcept {
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  mapping_ = std::exchange(other.mapping_, nullptr);
  buffer_ = std::move(other.buffer_);
  other.buffer_.clear();
}

bool view_file(std::FILE* file, std::int64_t size, FileView& view) {
  view.release();
  if (size < 0 || static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max()) {
    errno = EFBIG;
    return false;
  }
  const auto n = static_cast<std::size_t>(size);
  if (n == 0) return true;
  void* mapping = nullptr;
  if (const std::uint8_t* p = platform::map_file(file, n, &mapping)) {
    // A mapping reads nothing yet, but counts as the read it replaces.
    if (platform::fault_now(Fault::Read)) {
      platform::unmap_file(p, n, mapping);
      errno = EIO;
      return false;
    }
    view.data_ = p;
    view.size_ = n;
    view.mapping_ = mapping;
    return true;
  }
  view.buffer_.resize(n);
  errno = 0;
  const std::int64_t got = read_at(file, 0, view.buffer_.data(), n);
  if (got != size) {
    if (got >= 0 && errno == 0) errno = EIO;  // the file ended before its length: changed while read
    view.release();
    return false;
  }
  view.data_ = view.buffer_.data();
  view.size_ = n;
  return true;
}

bool write_all(std::FILE* file, const void* data, std::size_t size) {
  if (size == 0) return true;
  if (platform::fault_now(Fault::Write)) return false;
  return std::fwrite(data, 1, size, file) == size;
}

}  // namespace ovp
