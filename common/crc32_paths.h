// The ways ovp::crc32 can compute, each callable on its own, so that tests
// and the benchmark can hold every one that this processor runs against a
// plain CRC and against each other.
#ifndef OVP_COMMON_CRC32_PATHS_H_
#define OVP_COMMON_CRC32_PATHS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovp {

struct Crc32Path {
  const char* name;  // "vpclmulqdq", "pclmul" (carry-less multiplication folding) or "table"
  std::uint32_t (*crc32)(std::uint32_t crc, const void* data, std::size_t size);  // crc32's contract
};

// The paths this processor runs, fastest first: crc32 takes the first. The
// last is always "table", the portable one, sixteen bytes a step.
std::vector<Crc32Path> crc32_paths();

}  // namespace ovp

#endif  // OVP_COMMON_CRC32_PATHS_H_
