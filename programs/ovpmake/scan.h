// The difference scanner's sizes and inner part, open to tests: the comparison
// of bytes that both inputs hold at the same positions, window by window, and
// the one-byte record store that its fast path puts records with.
#ifndef OVP_PROGRAMS_OVPMAKE_SCAN_H_
#define OVP_PROGRAMS_OVPMAKE_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/ovp/records.h"

namespace ovp::creator {

// Records never cross a multiple of this many positions.
inline constexpr std::size_t ScanBlock = 255;

// Each input is read this many bytes at a time (65,280: 256 windows), so that
// no window straddles two reads.
inline constexpr std::size_t kScanReadSize = ScanBlock * 256;

// Compares `size` bytes of both inputs that begin at image position `position`
// (a multiple of ScanBlock), window by window, and appends one DataRecord for
// every run of differing bytes within a window; sets changes_found when there
// is one.
void scan_windows(const std::uint8_t* original, const std::uint8_t* modified, std::size_t size,
                  std::int64_t position);

// The DataRecord of one byte, `byte` at `offset`: the six bytes that
// encode_data_record puts, stored at `out` with one eight-byte store where the
// host is little-endian. The two bytes behind the record are overwritten too.
inline void put_one_byte_record(std::uint8_t* out, std::uint32_t offset, std::uint8_t byte) {
#if (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) || defined(_MSC_VER)
  const std::uint64_t v = offset | std::uint64_t{1} << 32 | std::uint64_t{byte} << 40;
  std::memcpy(out, &v, sizeof v);
#else
  *put_data_record_head(out, static_cast<std::int32_t>(offset), 1) = byte;
#endif
}

}  // namespace ovp::creator

#endif  // OVP_PROGRAMS_OVPMAKE_SCAN_H_
