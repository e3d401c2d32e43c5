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
// exit status.
int run(int argc, char* const* argv);

// Appends the DataRecords for every run of differing bytes between the two
// input streams, from their first bytes on, and sets changes_found if it finds
// any. Defined in scan.cc.
void scan_differences();

// Appends one DataRecord: the offset, the length (1 to 255) and the data.
void write_data_record(std::int32_t offset, std::size_t length, const std::uint8_t* data);

// The output stream, written through a buffer of its own (output.cc). A failed
// write is remembered and reported by output_close.
bool output_open(const char* path);
void output_write(const void* data, std::size_t size);
// Room for `size` more bytes (at most kOutputReserveMax), to be filled by the
// caller and then taken with output_commit(size).
inline constexpr std::size_t kOutputReserveMax = 4096;
std::uint8_t* output_reserve(std::size_t size);
void output_commit(std::size_t size);
bool output_close();  // false if any byte failed to reach the file

}  // namespace ovp::creator

#endif  // OVP_CREATOR_CREATOR_H_
