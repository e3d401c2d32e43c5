/*
 * Each byte gives its high four bits first, so 0x0A becomes "0a"; zero bytes give an empty string.
 */
#include "common/hex.h"

namespace ovp {

std::string lowercase_hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace ovp
