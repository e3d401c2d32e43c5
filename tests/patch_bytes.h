// Building BPS and UPS patches by hand in the tests (and the benchmarks):
// the variable-length number written the way its definition says,
// little-endian CRC fields, the patch CRC put at the end, and whole UPS
// patches. Independent of the library's readers and writer.
#ifndef OVP_TESTS_PATCH_BYTES_H_
#define OVP_TESTS_PATCH_BYTES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/minimal_decoders.h"

namespace ovp::test {

using PatchBytes = std::vector<std::uint8_t>;

// The low seven bits; the rest shifted down, less one, while anything is left.
inline void put_number(PatchBytes& out, std::uint64_t value) {
  for (;;) {
    const std::uint8_t bits = value & 0x7F;
    value >>= 7;
    if (value == 0) {
      out.push_back(0x80 | bits);
      return;
    }
    out.push_back(bits);
    --value;
  }
}

inline PatchBytes number_bytes(std::uint64_t value) {
  PatchBytes out;
  put_number(out, value);
  return out;
}

inline void put_le32(PatchBytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void put_text(PatchBytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

inline std::uint32_t crc_of(const PatchBytes& b) { return minimal::crc32_bits(b.data(), b.size()); }

// The patch CRC of everything so far, appended.
inline void seal(PatchBytes& patch) { put_le32(patch, crc_of(patch)); }

// The footer of BPS and UPS: the two files' CRCs, then the patch CRC.
inline void put_footer(PatchBytes& patch, std::uint32_t source_crc, std::uint32_t target_crc) {
  put_le32(patch, source_crc);
  put_le32(patch, target_crc);
  seal(patch);
}

// The last four bytes rewritten as the CRC of everything before them.
inline void reseal(PatchBytes& patch) {
  patch.resize(patch.size() - 4);
  seal(patch);
}

// A UPS patch of A and B by the format's definition: the two sizes, a hunk
// per run of differing positions (the distance from the end of the last
// hunk, the XOR bytes, a 00 that stands for one position; a byte past a
// file's end counts as 00), then the footer.
inline PatchBytes ups_patch(const PatchBytes& a, const PatchBytes& b) {
  PatchBytes out = {'U', 'P', 'S', '1'};
  put_number(out, a.size());
  put_number(out, b.size());
  auto x = [&](std::size_t i) {
    return static_cast<std::uint8_t>((i < a.size() ? a[i] : 0) ^ (i < b.size() ? b[i] : 0));
  };
  const std::size_t span = a.size() > b.size() ? a.size() : b.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < span; ++i) {
    if (x(i) == 0) continue;
    put_number(out, i - last);
    for (; i < span && x(i) != 0; ++i) out.push_back(x(i));
    out.push_back(0);
    last = i + 1;
  }
  put_footer(out, crc_of(a), crc_of(b));
  return out;
}

}  // namespace ovp::test

#endif  // OVP_TESTS_PATCH_BYTES_H_
