// Text that a file stores, shown to a person: a cartridge's name, a patch's
// description, a two-byte cartridge ID. The bytes are whatever a dumper or a
// patch maker put there, so one rule turns them into characters everywhere
// they are shown (OVPINFO's report as text and as JSON, and the page):
//
//   - a UTF-8 sequence stands for its character;
//   - any other byte of 0x80 or more stands for the character of its value
//     (U+0080 to U+00FF, as Latin-1 reads it);
//   - a control character (below U+0020, U+007F, U+0080 to U+009F) is shown
//     as '?', so that a file cannot steer a terminal or break a line.
//
// The result is UTF-8 and holds no control character. The name bytes C9 83
// 7F 00 are shown as "É???" by every reader.
#ifndef OVP_COMMON_TEXT_H_
#define OVP_COMMON_TEXT_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovp {

// The length of the UTF-8 sequence of two to four bytes at `p` (`left` bytes
// held), or 0 when the bytes there are none: no overlong form, no surrogate,
// nothing past U+10FFFF.
std::size_t utf8_length(const std::uint8_t* p, std::size_t left);

// The stored bytes as shown, by the rule above.
std::string shown_text(const std::uint8_t* bytes, std::size_t size);
inline std::string shown_text(std::string_view bytes) {
  return shown_text(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// printf into a string, up to 1023 bytes: the programs' sentences with their
// values.
std::string printed(const char* pattern, ...);
std::string vprinted(const char* pattern, std::va_list args);

}  // namespace ovp

#endif  // OVP_COMMON_TEXT_H_
