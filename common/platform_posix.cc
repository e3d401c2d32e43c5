// The platform layer on POSIX systems (Linux, the BSDs, macOS, and the
// emscripten runtime of the web page): descriptors under the streams, pread
// and pwrite, mmap (not in the web page, whose files are in memory already),
// flock, and mkstemp beside the target.
#include "common/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "common/platform_internal.h"

namespace ovp {

namespace platform {

bool truncate_by_descriptor(const char* path, std::int64_t size) {
  if (size < 0) return false;
  int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  return ok;
}

#if defined(__EMSCRIPTEN__)
// The runtime's mappings copy the file's bytes, as a read does.
const std::uint8_t* map_file(std::FILE*, std::size_t, void**) { return nullptr; }
void unmap_file(const std::uint8_t*, std::size_t, void*) {}
#else
const std::uint8_t* map_file(std::FILE* file, std::size_t size, void** handle) {
  const int fd = ::fileno(file);
  // Every reader of a view reads the whole file: its pages are taken in
  // one go (MAP_POPULATE, on Linux) instead of a fault at a time.
#if defined(MAP_POPULATE)
  constexpr int kFlags = MAP_PRIVATE | MAP_POPULATE;
#else
  constexpr int kFlags = MAP_PRIVATE;
#endif
  void* p = ::mmap(nullptr, size, PROT_READ, kFlags, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  // Pages past the file's end cannot be read: a file already shorter than
  // its length as told is read instead, and found short.
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) < size) {
    ::munmap(p, size);
    return nullptr;
  }
  *handle = p;
  return static_cast<const std::uint8_t*>(p);
}

void unmap_file(const std::uint8_t* data, std::size_t size, void*) {
  ::munmap(const_cast<std::uint8_t*>(data), size);
}
#endif

}  // namespace platform

int run_program(int argc, char** argv, int (*run)(int, char* const*)) {
  std::vector<std::string> words(argv, argv + argc);
  // A write over the file-size limit fails and is reported like a full disk,
  // instead of killing the program without a word.
  ::signal(SIGXFSZ, SIG_IGN);
  return platform::run_on_words(words, run);
}

std::FILE* open_file(const char* path, const char* mode) { return std::fopen(path, mode); }

bool seek_to(std::FILE* file, std::int64_t offset) {
  if (offset < 0) return false;
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::int64_t seek_to_end(std::FILE* file) {
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  return ftello(file);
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

bool path_exists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

bool remove_file(const char* path) { return std::remove(path) == 0; }

std::int64_t read_at(std::FILE* file, std::int64_t offset, void* out, std::size_t size) {
  if (offset < 0) return -1;
  const int fd = ::fileno(file);
  auto* p = static_cast<std::uint8_t*>(out);
  std::size_t got = 0;
  while (got < size) {
    if (platform::fault_now(Fault::Read)) return -1;
    const ssize_t n = ::pread(fd, p + got, size - got, static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

bool write_at(std::FILE* file, std::int64_t offset, const void* data, std::size_t size) {
  if (offset < 0) return false;
  if (size == 0) return true;
  if (platform::fault_now(Fault::Write)) return false;
  const int fd = ::fileno(file);
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, p + done, size - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool reserve_space(std::FILE* file, std::int64_t size) {
  if (platform::fault_now(Fault::Reserve)) return false;
  if (size < 0) return false;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(limit.rlim_cur))
    return false;
  const int fd = ::fileno(file);
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (size <= st.st_size || !S_ISREG(st.st_mode)) return true;
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  // The blocks beyond the end, without moving the end: the length changes
  // only when the records are written.
  const off_t from = st.st_size, length = static_cast<off_t>(size) - st.st_size;
  int r;
  do {
    r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, from, length);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return true;
  if (errno == EOPNOTSUPP || errno == ENOSYS) return true;  // no way to reserve here
  // What was reserved before the space ran out is given back.
  (void)!::ftruncate(fd, st.st_size);
  return false;
#else
  return true;
#endif
}

bool release_reserve(std::FILE* file) {
  const int fd = ::fileno(file);
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;
  // Cutting a file to its own length frees the blocks allocated past its end.
  int r;
  do {
    r = ::ftruncate(fd, st.st_size);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool lock_file(std::FILE* file) {
  const int fd = ::fileno(file);
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) return true;
    if (errno == EINTR) continue;
    return errno == EOPNOTSUPP || errno == ENOLCK || errno == ENOSYS;
  }
}

std::string resolve_links(const char* path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0) return at;
    target.resize(static_cast<std::size_t>(n));
    if (!target.empty() && target[0] != '/') {
      // A relative target counts from the link's own folder.
      const std::size_t slash = at.rfind('/');
      if (slash != std::string::npos) target = at.substr(0, slash + 1) + target;
    }
    // Some links name no path: /proc/self/fd/1 (where /dev/stdout leads)
    // reads "pipe:[N]" for a pipe. Where the link leads to a file, its target
    // must lead to the same one; otherwise the link is where the write lands.
    struct stat through_link, through_target;
    if (::stat(at.c_str(), &through_link) == 0 &&
        (::stat(target.c_str(), &through_target) != 0 || through_link.st_dev != through_target.st_dev ||
         through_link.st_ino != through_target.st_ino))
      return at;
    at = target;
  }
  return at;
}

std::FILE* create_temp_beside(const char* path, std::string* temp_path) {
  std::string name = std::string(path) + ".incomplete-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return nullptr;
  // mkstemp makes the file for its owner alone. A patch that replaces a file
  // keeps that file's rights; a new one gets the usual rights.
  struct stat old;
  if (::stat(path, &old) == 0 && S_ISREG(old.st_mode)) {
    ::fchmod(fd, old.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    ::close(fd);
    ::unlink(name.c_str());
    return nullptr;
  }
  *temp_path = name;
  return f;
}

bool replace_file(const char* from, const char* to) { return std::rename(from, to) == 0; }

bool rename_new(const char* from, const char* to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // A file system without the flag: a second name for the file, which fails
  // when one stands there, then the first name dropped.
  if (::link(from, to) != 0) return false;
  ::unlink(from);
  return true;
}

bool sync_file(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0; }

bool is_regular_stream(std::FILE* file) {
  struct stat st;
  return ::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace ovp
