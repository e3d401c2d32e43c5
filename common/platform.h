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

// Positions a stream at an absolute offset (past the end too). False on failure.
bool seek_to(std::FILE* file, std::int64_t offset);

// The length of an open file, found by positioning the stream at its end, which
// is where it is left; -1 on failure.
std::int64_t seek_to_end(std::FILE* file);

// True when both paths name one existing file, however they are spelled.
bool same_file(const char* a, const char* b);

// True when the path names an existing regular file.
bool is_regular_file(const char* path);

// Removes the file at the path. False on failure.
bool remove_file(const char* path);

// Cuts (or lengthens) the file at the path to `size` bytes through a descriptor
// opened for writing only, without creating the file. False on failure.
bool truncate_file(const char* path, std::int64_t size);

// Replaces truncate_file's platform call, so that a test can make it fail;
// nullptr restores the real one.
using TruncateCall = bool (*)(const char* path, std::int64_t size);
void set_truncate_call(TruncateCall call);

}  // namespace ovp

#endif  // OVP_COMMON_PLATFORM_H_
