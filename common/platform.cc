// The calls of the platform layer that are the same on every system: they
// use nothing beyond standard C++ streams. The rest is in platform_posix.cc
// and platform_win32.cc, one of which the build links.
#include "common/platform.h"

#include <cstddef>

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

bool write_all(std::FILE* file, const void* data, std::size_t size) {
  if (size == 0) return true;
  if (platform::fault_now(Fault::Write)) return false;
  return std::fwrite(data, 1, size, file) == size;
}

}  // namespace ovp
