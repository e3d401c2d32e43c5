// Values as the page shows them, the way OVPINFO shows them.
#include "web/words.h"

#include <cstdarg>
#include <cstdio>

#include "format/cartridge.h"
#include "format/ovp_format.h"

namespace ovp::web {

// Turns header bytes, counts, layouts and boot verdicts into the text a user reads. The larger
// functions build on the smaller ones: a code without a name falls back to character and hex, and
// a stale verdict prints both checksums as words. Formatted text passes through one fixed buffer,
// which cuts it at 1023 characters. No state is kept between calls.
std::string format(const char* pattern, ...) {
  char line[1024];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(line, sizeof line, pattern, args);
  va_end(args);
  return line;
}

std::string show_hex(const std::uint8_t* bytes, std::size_t size) {
  std::string out;
  char two[3];
  for (std::size_t i = 0; i < size; ++i) {
    // A checksum-sized run gets its one space before byte 4; other sizes get one between bytes.
    if (i > 0 && (size != kChecksumSize || i == 4)) out += ' ';
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    out += two;
  }
  return out;
}

std::string show_chars(const std::uint8_t* bytes, std::size_t size) {
  std::string out = "\"";
  // The hex that follows tells a real '?' (3F) from a replaced byte.
  for (std::size_t i = 0; i < size; ++i) out += bytes[i] < 0x20 || bytes[i] >= 0x7F ? '?' : static_cast<char>(bytes[i]);
  return out + "\" (" + show_hex(bytes, size) + ")";
}

std::string show_code(std::uint8_t code) {
  return format("%c (0x%02X)", code < 0x20 || code >= 0x7F ? '?' : static_cast<char>(code), code);
}

std::string show_country(std::uint8_t code) {
  if (const char* region = region_name(code)) return format("%c (%s)", static_cast<char>(code), region);
  return show_code(code);
}

std::string show_count(std::int64_t count) {
  std::string digits = std::to_string(count < 0 ? -count : count);
  // The sign is added afterwards, so it never counts as a digit: -1234 is grouped as 1,234 first.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return count < 0 ? "-" + digits : digits;
}

std::string show_media(std::uint8_t code) {
  if (const char* media = media_type_name(code)) return format("%c (%s)", static_cast<char>(code), media);
  return show_code(code);
}

std::string show_words(const BootChecksum& words) {
  return format("%08X %08X", static_cast<unsigned>(words.crc1), static_cast<unsigned>(words.crc2));
}

std::string show_layout(ImageLayout layout) {
  // None has no extension to show, so its name stands alone.
  if (layout == ImageLayout::None) return layout_name(layout);
  return std::string(layout_name(layout)) + " (" + layout_extension(layout) + ")";
}

std::string show_patch_layout(std::uint8_t image_format) {
  if (image_format == kFormatBigEndian) return show_layout(ImageLayout::BigEndian);
  if (image_format == kFormatPairSwapped) return show_layout(ImageLayout::PairSwapped);
  // Any other byte keeps its number in the text, so 7 gives "either layout (7)".
  return format("%s (%u)", words::kAnyLayout, unsigned{image_format});
}

std::string show_boot_verdict(const BootVerdict& verdict) {
  const std::string variant = boot_variant_name(verdict.variant);
  switch (verdict.status) {
    case BootStatus::Valid:
      return "valid (" + variant + ")";
    case BootStatus::Stale:
      // Only this case reads the two checksums; the header's comes first, then the needed one.
      return "stale: the header holds " + show_words(verdict.header) + ", the boot code needs " +
             show_words(verdict.needed);
    case BootStatus::Matches:
      return "matches " + variant + " (boot code not recognised)";
    case BootStatus::Unknown:
      // Leaves the switch for the shared return below, which also covers a value outside the enum.
      break;
  }
  return "unknown boot code, not checked";
}

const char* boot_status_name(BootStatus status) {
  switch (status) {
    case BootStatus::Valid:
      return "valid";
    case BootStatus::Stale:
      return "stale";
    case BootStatus::Matches:
      return "matches";
    case BootStatus::Unknown:
      break;
  }
  return "unknown";
}

}  // namespace ovp::web
