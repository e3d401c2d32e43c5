// Values the page shows beyond those OVPINFO shows.
#include "web/module/words.h"

#include <cstdio>

#include "cartridge/cartridge.h"
#include "common/text.h"
#include "formats/ovp/ovp_format.h"

namespace ovp::web {

// Turns header bytes and counts into display text; a media byte with no known name falls back to
// the character and hex form.
std::string show_code(std::uint8_t code) { return format("%s (0x%02X)", shown_text(&code, 1).c_str(), code); }

std::string show_count(std::int64_t count) {
  std::string digits = std::to_string(count < 0 ? -count : count);
  // Working from the right keeps the remaining positions valid: 8392704 becomes 8392,704, then
  // 8,392,704.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return count < 0 ? "-" + digits : digits;
}

std::string show_media(std::uint8_t code) {
  if (const char* media = media_type_name(code)) return format("%c (%s)", static_cast<char>(code), media);
  return show_code(code);
}

}  // namespace ovp::web
