// OVPMAKE's process-wide state and the operations that cross its files. The
// state is one object, defined in run.cc, which owns the run.
#ifndef OVP_PROGRAMS_OVPMAKE_CREATOR_H_
#define OVP_PROGRAMS_OVPMAKE_CREATOR_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "programs/ovpmake/scan.h"

namespace ovp::creator {

// The output is written in chunks of this many bytes (output.cc).
inline constexpr std::size_t kOutputChunk = 256 * 1024;
// The most that output_reserve hands out at once.
inline constexpr std::size_t kOutputReserveMax = 4096;

// Everything a run begins with. State::reset() puts it all back; the buffers
// below stay as they are.
struct RunState {
  // The command line.
  bool quiet = false;          // -q: no banner, progress, invalid-image or no-change handling
  bool changes_found = false;  // set by a size difference or any differing byte
  const char* original_path = nullptr;
  const char* modified_path = nullptr;
  const char* output_path = nullptr;
  std::string description;

  // The inputs, read by the scan in blocks of its own (the streams are unbuffered).
  std::FILE* original_stream = nullptr;
  std::FILE* modified_stream = nullptr;

  // Where the patch lands: the final target of the output path's links. A
  // regular file there (or nothing yet) is replaced through a temporary file;
  // a device or a pipe is written directly.
  std::string output_target;
  bool output_replaced = false;

  // The output (output.cc).
  std::FILE* output_stream = nullptr;
  std::string final_path;  // where a replacing output goes when it is complete
  std::string temp_path;   // the file being written, while it is a temporary one
  std::size_t buffered = 0;  // below kOutputChunk between calls, but while a reservation is filled
  std::uint32_t crc = 0;     // of every byte written so far, the reserved bytes as zeros
  std::int64_t written = 0;  // bytes in the file
  std::int64_t space_end = 0;    // where the reserved disk space ends; 0 when none was asked for
  bool reserving_space = false;  // a replacing output, whose reservations have not been refused
};

struct State : RunState {
  void reset() { static_cast<RunState&>(*this) = RunState(); }

  // Page-aligned, so that every read into a window buffer starts a multiple of
  // 256 bytes off its page, which the kernel's copy takes at full speed (1 to
  // 31 bytes off would be several times slower), and so that its copy out of
  // the output buffer never meets the slow case of a source and destination a
  // few bytes apart modulo 4096.
  alignas(4096) std::uint8_t original_window[kScanReadSize];
  alignas(4096) std::uint8_t modified_window[kScanReadSize];
  // A chunk and room behind it for one reservation.
  alignas(4096) std::uint8_t output_buffer[kOutputChunk + kOutputReserveMax];
};

extern State state;

// The whole program: parses the command line, writes the patch and returns the
// exit status. A failure deep inside ends the run through fail(), which run()
// turns into its return value.
int run(int argc, char* const* argv);

// Prints `message` (when not null), closes the inputs, discards the output (a
// temporary file is removed; whatever stood at the output's name stays as it
// was) and ends the run with status 1.
[[noreturn]] void fail(const char* message);

// Appends the DataRecords for every run of differing bytes between the two
// input streams, from their first bytes on, and sets changes_found if it finds
// any. A read that fails ends the run with "Read Failed". Defined in scan.cc.
void scan_differences();

// The output stream, written front to back through the output buffer
// (output.cc). With `replace`, the bytes go to a new temporary file beside
// `path` that output_close completes and renames over `path`; without it,
// `path` itself is opened and written (a device, a pipe). False when the file
// cannot be created. A write that fails ends the run with "Write Failed".
bool output_open(const char* path, bool replace);
void output_write(const void* data, std::size_t size);
// Room for `size` more bytes (at most kOutputReserveMax), to be filled by the
// caller and then taken with output_commit(size).
std::uint8_t* output_reserve(std::size_t size);
void output_commit(std::size_t size);
// Writes what is buffered and closes the output. A replacing output, which
// holds a whole patch (the 78-byte front first), first gets its integrity
// field (the CRC-32 of every byte written, at the front's reserved bytes),
// then takes the place of the file at its path. Any failure ends the run with
// "Write Failed".
void output_close();
// Closes the output without completing it; a temporary file is removed.
void output_discard();

}  // namespace ovp::creator

#endif  // OVP_PROGRAMS_OVPMAKE_CREATOR_H_
