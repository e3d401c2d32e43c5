// The variable-length number of BPS and UPS patches, and their little-endian
// CRC fields.
//
// A number is stored in groups of seven bits, the least significant group
// first. A byte with its high bit set is the number's last; every byte before
// it (high bit clear) adds one to the next group's place as well as its own
// seven bits, so that each value has exactly one form:
//
//   0 = 80, 127 = FF, 128 = 00 80, 16511 = 7F FF, 16512 = 00 00 80,
//   2^64 - 1 = 7F 7E 7E 7E 7E 7E 7E 7E 7E 80 (ten bytes)
//
// Ten bytes can hold more than 64 bits: a number above 2^64 - 1, or an
// eleventh byte, is refused here as too large, and each field checks the value
// against its own limit after that.
#ifndef OVP_FORMATS_BPS_NUMBER_H_
#define OVP_FORMATS_BPS_NUMBER_H_

#include <cstddef>
#include <cstdint>
#include <limits>

namespace ovp::vnum {

enum class Status {
  Ok,
  Cut,       // the bytes end before the number's last byte
  TooLarge,  // the number does not fit 64 bits
};

struct Number {
  Status status = Status::Cut;
  std::uint64_t value = 0;
  std::size_t size = 0;  // the bytes it takes, when Ok
};

// The number that begins `data`, of which `size` bytes may be read.
inline Number read(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint8_t kLast = 0x80, kGroup = 0x7F;
  Number n;
  std::uint64_t value = 0, weight = 1;
  std::size_t i = 0;
  // The first eight bytes make less than 2^57 (every length and offset of a
  // cartridge's patch): no place can overflow, and nothing is checked.
  for (const std::size_t quick = size < 8 ? size : 8; i < quick; ++i) {
    value += (data[i] & kGroup) * weight;
    if (data[i] & kLast) {
      n.status = Status::Ok;
      n.value = value;
      n.size = i + 1;
      return n;
    }
    weight <<= 7;
    value += weight;
  }
  if (i == size) return n;  // Cut (or no bytes at all)
  // Then each place checked against 64 bits.
  for (; i < size; ++i) {
    const std::uint64_t group = data[i] & kGroup;
    // value + group * weight, checked.
    if (group > (kMax - value) / weight) break;
    value += group * weight;
    if (data[i] & kLast) {
      n.status = Status::Ok;
      n.value = value;
      n.size = i + 1;
      return n;
    }
    // The next place, and the one it adds for this continuation byte.
    if (weight > kMax / 128) break;
    weight *= 128;
    if (value > kMax - weight) break;
    value += weight;
    if (i + 1 == size) return n;  // Cut
  }
  n.status = size == 0 ? Status::Cut : Status::TooLarge;
  return n;
}

// A four-byte little-endian field (the CRC-32s of the footer).
inline std::uint32_t load_u32le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace ovp::vnum

#endif  // OVP_FORMATS_BPS_NUMBER_H_
