#include "fuzz/harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace ovp::fuzz {

const std::string& scratch() {
  static const std::string dir = [] {
    std::string pattern = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/ovp-fuzz-XXXXXX" : "/tmp/ovp-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    // Standard output goes to a file that each run empties and reads back.
    if (std::freopen((pattern + "/stdout").c_str(), "w+", stdout) == nullptr) std::abort();
    return pattern;
  }();
  return dir;
}

int run_in_process(int (*entry)(int, char* const*), std::vector<std::string> args, std::string* out) {
  scratch();
  std::fflush(stdout);
  if (::ftruncate(::fileno(stdout), 0) != 0) std::abort();
  std::rewind(stdout);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = entry(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  out->clear();
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(::fileno(stdout), buf, sizeof buf, at);
    if (n <= 0) break;
    out->append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return status;
}

}  // namespace ovp::fuzz
