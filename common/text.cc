/*
 * Turns stored bytes into UTF-8 fit to show, and formats short messages. shown_text makes one
 * pass, asking utf8_length at each byte of 0x80 or more whether a sequence starts there; a
 * sequence is handled whole, any other byte as one character.
 */
#include "common/text.h"

#include <cstdio>

namespace ovp {

namespace {

constexpr char kShownControl = '?';

bool is_control(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

void put_utf8(std::string& out, std::uint32_t c) {
  // Only characters below U+0100 are made here; longer ones are copied.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    // 0xE9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::size_t utf8_length(const std::uint8_t* p, std::size_t left) {
  std::size_t n;
  if (p[0] >= 0xC2 && p[0] <= 0xDF) n = 2;
  else if (p[0] >= 0xE0 && p[0] <= 0xEF) n = 3;
  else if (p[0] >= 0xF0 && p[0] <= 0xF4) n = 4;
  else return 0;
  // Must come before the loop, which reads up to p[n - 1].
  if (left < n) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  // The second byte decides: E0 9F would be overlong, ED A0 a surrogate, F4 90 past U+10FFFF.
  if ((p[0] == 0xE0 && p[1] < 0xA0) || (p[0] == 0xED && p[1] > 0x9F) || (p[0] == 0xF0 && p[1] < 0x90) ||
      (p[0] == 0xF4 && p[1] > 0x8F))
    return 0;
  return n;
}

std::string shown_text(const std::uint8_t* bytes, std::size_t size) {
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < size;) {
    const std::uint8_t b = bytes[i];
    if (const std::size_t n = b >= 0x80 ? utf8_length(bytes + i, size - i) : 0) {
      // U+0080 to U+009F, as UTF-8: C2 80 to C2 9F.
      if (n == 2 && b == 0xC2 && bytes[i + 1] < 0xA0)
        out += kShownControl;
      else
        out.append(reinterpret_cast<const char*>(bytes + i), n);
      i += n;
      continue;
    }
    if (is_control(b))
      out += kShownControl;
    else
      put_utf8(out, b);
    // Only one byte is passed, so the next may start a sequence itself: E2 41 gives "â" and "A".
    ++i;
  }
  return out;
}

// The call uses up `args`; va_end stays with the caller.
std::string vprinted(const char* pattern, std::va_list args) {
  char line[1024];
  std::vsnprintf(line, sizeof line, pattern, args);
  return line;
}

std::string printed(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  std::string line = vprinted(pattern, args);
  va_end(args);
  return line;
}

}  // namespace ovp
