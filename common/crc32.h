// CRC-32 as zip, PNG and BPS patches use it (polynomial 0xEDB88320, reflected,
// starting and ending with all bits flipped). On x86-64 processors with
// carry-less multiplication it folds 64 bytes a step with it; everywhere else
// it is table-driven, sixteen bytes a step. Both give the same value.
#ifndef OVP_COMMON_CRC32_H_
#define OVP_COMMON_CRC32_H_

#include <cstddef>
#include <cstdint>

namespace ovp {

// The CRC of `size` more bytes after those that gave `crc` (0 before the first
// byte): crc32(crc32(0, a), b) is the CRC of a followed by b.
std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace ovp

#endif  // OVP_COMMON_CRC32_H_
