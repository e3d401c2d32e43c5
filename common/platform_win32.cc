// The platform layer on Windows: UTF-8 paths turned into wide ones for the
// wide calls, the command line taken from its wide form, file identity by
// volume and index, a lock on one far byte, and read-only file mappings.
#include "common/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#include <shellapi.h>

#include <cerrno>
#include <cstddef>

#include "common/platform_internal.h"

namespace ovp {

namespace {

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

// A file's identity: its volume and its index on it.
bool identity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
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

}  // namespace

namespace platform {

bool truncate_by_descriptor(const char* path, std::int64_t size) {
  if (size < 0) return false;
  int fd = _wopen(widen(path).c_str(), _O_WRONLY | _O_BINARY);
  if (fd < 0) return false;
  const bool ok = _chsize_s(fd, size) == 0;
  _close(fd);
  return ok;
}

const std::uint8_t* map_file(std::FILE* file, std::size_t size, void** handle) {
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // The mapping spans the file as it now is: a view longer than that is
  // refused, and the file is read instead.
  HANDLE mapping = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return nullptr;
  void* p = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
  if (p == nullptr) {
    CloseHandle(mapping);
    return nullptr;
  }
  *handle = mapping;
  return static_cast<const std::uint8_t*>(p);
}

void unmap_file(const std::uint8_t* data, std::size_t, void* handle) {
  UnmapViewOfFile(data);
  CloseHandle(static_cast<HANDLE>(handle));
}

}  // namespace platform

int run_program(int argc, char** argv, int (*run)(int, char* const*)) {
  (void)argc;
  (void)argv;
  std::vector<std::string> words;
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) words.push_back(narrow(wide[i]));
    LocalFree(wide);
  }
  _setmode(_fileno(stdout), _O_BINARY);
  return platform::run_on_words(words, run);
}

std::FILE* open_file(const char* path, const char* mode) {
  return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

bool seek_to(std::FILE* file, std::int64_t offset) {
  if (offset < 0) return false;
  return _fseeki64(file, offset, SEEK_SET) == 0;
}

std::int64_t seek_to_end(std::FILE* file) {
  if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
  return _ftelli64(file);
}

bool same_file(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!identity(a, &ia) || !identity(b, &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

bool is_regular_file(const char* path) { return kind_of(path) == Kind::RegularFile; }

bool path_exists(const char* path) { return kind_of(path) != Kind::Nothing; }

bool remove_file(const char* path) { return _wremove(widen(path).c_str()) == 0; }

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
  if (platform::fault_now(Fault::Reserve)) return false;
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

bool rename_new(const char* from, const char* to) {
  return MoveFileExW(widen(from).c_str(), widen(to).c_str(), 0) != 0;
}

bool sync_file(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

bool is_regular_stream(std::FILE* file) {
  struct _stat64 st;
  return _fstat64(_fileno(file), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

}  // namespace ovp
