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
#include <fcntl.h>
#include <unistd.h>
#endif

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

bool is_regular_file(const char* path) {
  struct _stat64 st;
  return _wstat64(widen(path).c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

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

bool remove_file(const char* path) { return std::remove(path) == 0; }
#endif

bool truncate_file(const char* path, std::int64_t size) { return truncate_call(path, size); }

void set_truncate_call(TruncateCall call) {
  truncate_call = call ? call : truncate_by_descriptor;
}

}  // namespace ovp
