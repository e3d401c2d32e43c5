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
    return pattern;
  }();
  return dir;
}

}  // namespace ovp::fuzz
