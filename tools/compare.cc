// The benchmark's floor for a patch maker: compares two files through 64 KiB
// read calls and memcmp, and exits 0 when they are equal, 1 when they differ.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr size_t kReadSize = 64 * 1024;
unsigned char a[kReadSize], b[kReadSize];

ssize_t read_full(int fd, unsigned char* out) {
  ssize_t got = 0;
  while (got < static_cast<ssize_t>(kReadSize)) {
    const ssize_t n = ::read(fd, out + got, kReadSize - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int fa = ::open(argv[1], O_RDONLY), fb = ::open(argv[2], O_RDONLY);
  if (fa < 0 || fb < 0) return 2;
  bool equal = true;
  for (;;) {
    const ssize_t na = read_full(fa, a), nb = read_full(fb, b);
    if (na != nb || std::memcmp(a, b, static_cast<size_t>(na)) != 0) equal = false;
    if (na <= 0 || nb <= 0) break;
  }
  return equal ? 0 : 1;
}
