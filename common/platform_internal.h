// What the platform layer's files share among themselves, and nothing that
// the programs use: the layer's process-wide state (the faults that tests
// inject, and the truncation call they can replace), and the one call that
// each system's file provides for the shared code.
#ifndef OVP_COMMON_PLATFORM_INTERNAL_H_
#define OVP_COMMON_PLATFORM_INTERNAL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/platform.h"

namespace ovp {
namespace platform {

// Every mutable thing the layer keeps for the whole process.
struct State {
  // What truncate_file calls: the system's own truncation unless a test
  // replaced it.
  TruncateCall truncate_call;
  // Per kind of fault: calls left before the next one fails (0: none).
  long fault_countdown[3];
};
extern State state;

// True when the call of this kind now being made is the one a test asked to
// fail; counts it down otherwise.
bool fault_now(Fault kind);

// Truncation through a descriptor opened for writing only (in each system's file).
bool truncate_by_descriptor(const char* path, std::int64_t size);

// Maps the first `size` bytes (at least one) of the open file read-only: their
// address, with the system's handle of the mapping in `*handle`, or nullptr
// where the system cannot map the file (in each system's file).
const std::uint8_t* map_file(std::FILE* file, std::size_t size, void** handle);
// Lets go of what map_file mapped.
void unmap_file(const std::uint8_t* data, std::size_t size, void* handle);

// Calls `run` with the words of the command line, as argc and a null-ended argv.
int run_on_words(std::vector<std::string>& words, int (*run)(int, char* const*));

}  // namespace platform
}  // namespace ovp

#endif  // OVP_COMMON_PLATFORM_INTERNAL_H_
