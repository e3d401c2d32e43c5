#include "common/platform.h"

#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ovp {

namespace {

bool truncate_by_descriptor(const char* path, std::int64_t size) {
  if (size < 0) return false;
#if defined(_WIN32)
  int fd = _open(path, _O_WRONLY | _O_BINARY);
  if (fd < 0) return false;
  const bool ok = _chsize_s(fd, size) == 0;
  _close(fd);
#else
  int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
#endif
  return ok;
}

TruncateCall truncate_call = truncate_by_descriptor;

}  // namespace

std::FILE* open_file(const char* path, const char* mode) { return std::fopen(path, mode); }

bool seek_to(std::FILE* file, std::int64_t offset) {
  if (offset < 0) return false;
#if defined(_WIN32)
  return _fseeki64(file, offset, SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

std::int64_t seek_to_end(std::FILE* file) {
#if defined(_WIN32)
  if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
  return _ftelli64(file);
#else
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  return ftello(file);
#endif
}

bool same_file(const char* a, const char* b) {
  struct stat sa, sb;
  if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool is_regular_file(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

bool remove_file(const char* path) { return std::remove(path) == 0; }

bool truncate_file(const char* path, std::int64_t size) { return truncate_call(path, size); }

void set_truncate_call(TruncateCall call) {
  truncate_call = call ? call : truncate_by_descriptor;
}

}  // namespace ovp
