// The difference scanner's inner part, open to tests: the comparison of bytes
// that both inputs hold at the same positions, window by window.
#ifndef OVP_CREATOR_SCAN_H_
#define OVP_CREATOR_SCAN_H_

#include <cstddef>
#include <cstdint>

namespace ovp::creator {

// Records never cross a multiple of this many positions.
inline constexpr std::size_t ScanBlock = 255;

enum class ScanState { Matching, InRun, RunEnded };

// Compares `size` bytes of both inputs that begin at image position `position`
// (a multiple of ScanBlock), window by window, and appends one DataRecord for
// every run of differing bytes within a window. `fast` passes over equal bytes
// a block or a word at a time; otherwise the state machine walks every byte.
// Both give the same records.
void scan_windows(const std::uint8_t* original, const std::uint8_t* modified, std::size_t size,
                  std::int64_t position, bool fast);

}  // namespace ovp::creator

#endif  // OVP_CREATOR_SCAN_H_
