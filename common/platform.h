// The few calls beyond standard C++ that the programs need, behind one thin
// layer: 64-bit positions, file identity, truncation and removal.
#ifndef OVP_COMMON_PLATFORM_H_
#define OVP_COMMON_PLATFORM_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ovp {

// Runs a program's `run` on the command line as UTF-8 words: on Windows taken
// from the wide command line, so that a file name in any script opens, and
// with standard output writing its bytes unchanged. Paths given to the calls
// below are UTF-8.
int run_program(int argc, char** argv, int (*run)(int, char* const*));

// Opens a file in a binary mode ("rb", "rb+", "wb").
std::FILE* open_file(const char* path, const char* mode);

// True when the file opens in the mode; it is closed again at once.
bool can_open(const char* path, const char* mode);

// Positions a stream at an absolute offset (past the end too). False on failure.
bool seek_to(std::FILE* file, std::int64_t offset);

// The length of an open file, found by positioning the stream at its end, which
// is where it is left; -1 on failure.
std::int64_t seek_to_end(std::FILE* file);

// True when both paths name one existing file, however they are spelled.
bool same_file(const char* a, const char* b);

// True when the path names an existing regular file.
bool is_regular_file(const char* path);

// True when something (a file, a folder, a device) stands at the path.
bool path_exists(const char* path);

// Removes the file at the path. False on failure.
bool remove_file(const char* path);

// Cuts (or lengthens) the file at the path to `size` bytes through a descriptor
// opened for writing only, without creating the file. False on failure.
bool truncate_file(const char* path, std::int64_t size);

// Replaces truncate_file's platform call, so that a test can make it fail;
// nullptr restores the real one.
using TruncateCall = bool (*)(const char* path, std::int64_t size);
void set_truncate_call(TruncateCall call);

// Reads up to `size` bytes from the stream's position, as many as the file
// holds: the count, fewer only at the end of the file, or -1 on a read error
// (never taken for an end of file).
std::int64_t read_up_to(std::FILE* file, void* out, std::size_t size);

// The same at an absolute offset, without moving the stream (pread).
std::int64_t read_at(std::FILE* file, std::int64_t offset, void* out, std::size_t size);

// A whole file's bytes, held read-only for as long as the view lives: mapped
// where the system maps files, or read into a buffer of the view's own (on
// systems without mappings, and where a mapping is refused). A mapped file
// that another program cuts shorter while it is held can end the process:
// views are for readers that only look, never for files being written.
class FileView {
 public:
  FileView() = default;
  FileView(FileView&& other) noexcept { take(other); }
  FileView& operator=(FileView&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  ~FileView() { release(); }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool mapped() const { return mapping_ != nullptr; }
  // Lets the bytes go: the view is empty again.
  void release();

 private:
  friend bool view_file(std::FILE* file, std::int64_t size, FileView& view);
  void take(FileView& other) noexcept;

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;           // the system's handle of a mapping, or nullptr
  std::vector<std::uint8_t> buffer_;  // the bytes read, when nothing is mapped
};

// Holds the first `size` bytes of the open file (its length, as seek_to_end
// told it) in `view`. False on a read error, or when the file holds fewer
// bytes than that (it changed since its length was taken).
bool view_file(std::FILE* file, std::int64_t size, FileView& view);

// Writes all `size` bytes at the stream's position, or at an absolute offset
// (pwrite). False on failure (a full disk, a file-size limit).
bool write_all(std::FILE* file, const void* data, std::size_t size);
bool write_at(std::FILE* file, std::int64_t offset, const void* data, std::size_t size);

// Makes sure an open file can reach `size` bytes: the file-size limit allows
// it, and the disk space beyond its current length is allocated where the
// file system supports that. The file's length and bytes are not changed.
// False when the file cannot grow so far.
bool reserve_space(std::FILE* file, std::int64_t size);

// Gives back the disk space that reserve_space allocated beyond the end of an
// open file. The file's length and bytes are not changed. False on failure.
bool release_reserve(std::FILE* file);

// Takes an exclusive lock on an open file for as long as it stays open,
// waiting while another process holds one. Other handles on the same file
// read and write freely; the lock only keeps a second locker waiting. True
// also where the file system has no locks.
bool lock_file(std::FILE* file);

// Where a write to `path` lands: the final target of a chain of symbolic
// links, or the path itself.
std::string resolve_links(const char* path);

// Creates a new, empty file beside `path` (in the same folder), named after it
// so that a user sees what it is, opened for writing ("wb"), with the rights of
// the file at `path` when there is one. Its name goes to `*temp_path`. nullptr
// on failure.
std::FILE* create_temp_beside(const char* path, std::string* temp_path);

// Renames `from` over `to`, replacing a file that stands there. False on failure.
bool replace_file(const char* from, const char* to);

// Renames `from` to `to` only when nothing stands at `to`, in one step: no
// other program sees `to` half there, and a file at `to` is never replaced.
// False on failure, or when something stands at `to`.
bool rename_new(const char* from, const char* to);

// Flushes the stream and asks the system to put its bytes on the disk
// (fsync). False on failure.
bool sync_file(std::FILE* file);

// True when the open stream is a regular file (so it can be positioned).
bool is_regular_stream(std::FILE* file);

// Faults for tests, through the calls above: the nth call of the kind from
// now on (1 for the next) fails as a read error, a full disk or a refused
// reservation would; 0 turns the kind off.
enum class Fault { Read, Write, Reserve };
void inject_fault(Fault kind, long nth);

}  // namespace ovp

#endif  // OVP_COMMON_PLATFORM_H_
