#include "common/platform.h"

#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>

namespace ovp {

namespace {

#if defined(_WIN32)
std::wstring widen(const char* utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), n);
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

std::string narrow(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(n - 1));
  return utf8;
}
#endif

bool truncate_by_descriptor(const char* path, std::int64_t size) {
  if (size < 0) return false;
#if defined(_WIN32)
  int fd = _wopen(widen(path).c_str(), _O_WRONLY | _O_BINARY);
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

// Injected faults: calls left before the next one fails (0: none).
long fault_countdown[3] = {0, 0, 0};

bool fault_now(Fault kind) {
  long& left = fault_countdown[static_cast<int>(kind)];
  if (left == 0) return false;
  return --left == 0;
}

}  // namespace

int run_program(int argc, char** argv, int (*run)(int, char* const*)) {
  std::vector<std::string> words;
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) words.push_back(narrow(wide[i]));
    LocalFree(wide);
  }
  _setmode(_fileno(stdout), _O_BINARY);
#else
  words.assign(argv, argv + argc);
  // A write over the file-size limit fails and is reported like a full disk,
  // instead of killing the program without a word.
  ::signal(SIGXFSZ, SIG_IGN);
#endif
  std::vector<char*> args;
  for (auto& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  return run(static_cast<int>(words.size()), args.data());
}

std::FILE* open_file(const char* path, const char* mode) {
#if defined(_WIN32)
  return _wfopen(widen(path).c_str(), widen(mode).c_str());
#else
  return std::fopen(path, mode);
#endif
}

bool can_open(const char* path, const char* mode) {
  std::FILE* file = open_file(path, mode);
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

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

#if defined(_WIN32)
namespace {

// A file's identity: its volume and its index on it.
bool identity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

bool same_file(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!identity(a, &ia) || !identity(b, &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

// What stands at a path, asked of the file itself: devices such as NUL and
// CON, which stat does not always know, answer as characters, not as disk files.
enum class Kind { Nothing, RegularFile, Other };
Kind kind_of(const char* path) {
  HANDLE h = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? Kind::Nothing : Kind::Other;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool disk_file = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) != 0 &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(h);
  return disk_file ? Kind::RegularFile : Kind::Other;
}

bool is_regular_file(const char* path) { return kind_of(path) == Kind::RegularFile; }

bool path_exists(const char* path) { return kind_of(path) != Kind::Nothing; }

bool remove_file(const char* path) { return _wremove(widen(path).c_str()) == 0; }
#else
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
#endif

bool truncate_file(const char* path, std::int64_t size) { return truncate_call(path, size); }

void inject_fault(Fault kind, long nth) { fault_countdown[static_cast<int>(kind)] = nth; }

std::int64_t read_up_to(std::FILE* file, void* out, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(out);
  std::size_t got = 0;
  while (got < size) {
    if (fault_now(Fault::Read)) return -1;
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
  if (fault_now(Fault::Write)) return false;
  return std::fwrite(data, 1, size, file) == size;
}

#if defined(_WIN32)
std::int64_t read_at(std::FILE* file, std::int64_t offset, void* out, std::size_t size) {
  if (offset < 0) return -1;
  const std::int64_t back = _ftelli64(file);
  if (_fseeki64(file, offset, SEEK_SET) != 0) return -1;
  const std::int64_t got = read_up_to(file, out, size);
  _fseeki64(file, back, SEEK_SET);
  return got;
}

bool write_at(std::FILE* file, std::int64_t offset, const void* data, std::size_t size) {
  if (offset < 0) return false;
  const std::int64_t back = _ftelli64(file);
  if (_fseeki64(file, offset, SEEK_SET) != 0) return false;
  const bool ok = write_all(file, data, size) && std::fflush(file) == 0;
  _fseeki64(file, back, SEEK_SET);
  return ok;
}

bool reserve_space(std::FILE* file, std::int64_t size) {
  if (fault_now(Fault::Reserve)) return false;
  (void)file;
  return size >= 0;
}

bool release_reserve(std::FILE* file) {
  (void)file;  // reserve_space allocates nothing here
  return true;
}

bool lock_file(std::FILE* file) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (h == INVALID_HANDLE_VALUE) return false;
  // Windows locks keep every other handle from the locked bytes, so the lock
  // lies on one byte far past any image: runs exclude each other, and the
  // image's own handles read and write freely.
  OVERLAPPED lock_byte = {};
  lock_byte.Offset = 0xFFFFFFFEu;
  lock_byte.OffsetHigh = 0x7FFFFFFFu;
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock_byte)) return true;
  return GetLastError() == ERROR_NOT_SUPPORTED || GetLastError() == ERROR_INVALID_FUNCTION;
}

std::string resolve_links(const char* path) {
  // Windows symbolic links are rare and need rights to make; a path is taken as it stands.
  return path;
}

std::FILE* create_temp_beside(const char* path, std::string* temp_path) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = std::string(path) + ".incomplete-" +
                             std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
    // Only a file that did not stand there before.
    const int fd = _wopen(widen(name.c_str()).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    if (std::FILE* f = _fdopen(fd, "wb")) {
      *temp_path = name;
      return f;
    }
    _close(fd);
    _wremove(widen(name.c_str()).c_str());
    return nullptr;
  }
  return nullptr;
}

bool replace_file(const char* from, const char* to) {
  return MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool is_regular_stream(std::FILE* file) {
  struct _stat64 st;
  return _fstat64(_fileno(file), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}
#else
std::int64_t read_at(std::FILE* file, std::int64_t offset, void* out, std::size_t size) {
  if (offset < 0) return -1;
  const int fd = ::fileno(file);
  auto* p = static_cast<std::uint8_t*>(out);
  std::size_t got = 0;
  while (got < size) {
    if (fault_now(Fault::Read)) return -1;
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
  if (fault_now(Fault::Write)) return false;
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
  if (fault_now(Fault::Reserve)) return false;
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

bool is_regular_stream(std::FILE* file) {
  struct stat st;
  return ::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode);
}
#endif

void set_truncate_call(TruncateCall call) {
  truncate_call = call ? call : truncate_by_descriptor;
}

}  // namespace ovp
