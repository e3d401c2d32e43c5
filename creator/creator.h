// OVPMAKE's process-wide handles and flags, and the operations that cross its
// files. They are defined in run.cc, which owns the run.
#ifndef OVP_CREATOR_CREATOR_H_
#define OVP_CREATOR_CREATOR_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ovp::creator {

extern bool quiet;          // -q: no banner, progress, invalid-image or no-change handling
extern bool changes_found;  // set by a size difference or any differing byte
extern std::FILE* original_stream;
extern std::FILE* modified_stream;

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

// Appends one DataRecord: the offset, the length (1 to 255) and the data.
void write_data_record(std::int32_t offset, std::size_t length, const std::uint8_t* data);

// The output stream, written front to back through a buffer of its own
// (output.cc). With `replace`, the bytes go to a new temporary file beside
// `path` that output_close completes and renames over `path`; without it,
// `path` itself is opened and written (a device, a pipe). False when the file
// cannot be created. A write that fails ends the run with "Write Failed".
bool output_open(const char* path, bool replace);
void output_write(const void* data, std::size_t size);
// Room for `size` more bytes (at most kOutputReserveMax), to be filled by the
// caller and then taken with output_commit(size).
inline constexpr std::size_t kOutputReserveMax = 4096;
std::uint8_t* output_reserve(std::size_t size);
void output_commit(std::size_t size);
// Writes what is buffered and closes the output. A replacing output, which
// holds a whole patch (the 78-byte front first), first gets its integrity field (the CRC-32 of every byte written, at the front's
// reserved bytes), then takes the place of the file at its path. Any failure
// ends the run with "Write Failed".
void output_close();
// Closes the output without completing it; a temporary file is removed.
void output_discard();

}  // namespace ovp::creator

#endif  // OVP_CREATOR_CREATOR_H_
