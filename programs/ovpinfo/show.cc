// Values as both reports show them.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/platform.h"
#include "programs/ovpinfo/info.h"
#include "programs/ovpinfo/messages.h"

namespace ovp::info {

// Reads errno at the time of the call, so nothing that may change errno can come between the
// failure and this. pair_finish sets errno itself first, because its failed read may lie far back.
std::string file_error(const char* pattern, const char* path) { return format(pattern, path, std::strerror(errno)); }

// On failure returns null with the error filled in; on success the error is left alone and the
// caller must close the file.
std::FILE* open_to_read(const char* path, std::string& error, bool unbuffered) {
  errno = 0;
  std::FILE* file = open_file(path, "rb");
  if (file == nullptr) {
    error = file_error(msg::kCannotOpen, path);
    return nullptr;
  }
  // setvbuf has to come before the first read. read_patch asks for this because it reads through a
  // buffer of its own.
  if (unbuffered) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

std::string show_hex(const std::uint8_t* bytes, std::size_t size) {
  std::string out;
  // Two digits and the closing zero byte.
  char two[3];
  for (std::size_t i = 0; i < size; ++i) {
    // A space goes between all bytes, except at the length of a checksum, which is split once,
    // before its fifth byte. Three bytes give "01 02 03"; a checksum gives two unbroken groups.
    // Any other field of that length would be grouped the same way.
    if (i > 0 && (size != kChecksumSize || i == 4)) out += ' ';
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    out += two;
  }
  return out;
}

std::string show_checksum(const std::uint8_t checksum[kChecksumSize]) { return show_hex(checksum, kChecksumSize); }

std::string show_chars(const std::uint8_t* bytes, std::size_t size) {
  return "\"" + shown_text(bytes, size) + "\" (" + show_hex(bytes, size) + ")";
}

std::string show_country(std::uint8_t code) {
  char line[64];
  const std::string shown = shown_text(&code, 1);
  if (const char* region = region_name(code))
    std::snprintf(line, sizeof line, "%s (%s)", shown.c_str(), region);
  else
    std::snprintf(line, sizeof line, "%s (0x%02X)", shown.c_str(), code);
  return line;
}

std::string show_words(const BootChecksum& words) {
  char line[32];
  std::snprintf(line, sizeof line, "%08X %08X", static_cast<unsigned>(words.crc1), static_cast<unsigned>(words.crc2));
  return line;
}

std::string show_layout(ImageLayout layout) {
  // With no layout there is no extension to add, so the name stands alone.
  if (layout == ImageLayout::None) return layout_name(layout);
  return std::string(layout_name(layout)) + " (" + layout_extension(layout) + ")";
}

std::string show_patch_layout(std::uint8_t image_format) {
  const ImageLayout layout = layout_of_image_format(image_format);
  if (layout != ImageLayout::None) return show_layout(layout);
  // The longest text, "either layout (255)", takes 19 characters and its zero byte.
  char line[32];
  std::snprintf(line, sizeof line, "%s (%u)", msg::kAnyLayout, unsigned{image_format});
  return line;
}

std::string show_boot_verdict(const BootVerdict& verdict) {
  const std::string variant = boot_variant_name(verdict.variant);
  switch (verdict.status) {
    case BootStatus::Valid: return "valid (" + variant + ")";
    case BootStatus::Stale:
      return "stale: the header holds " + show_words(verdict.header) + ", the boot code needs " +
             show_words(verdict.needed);
    case BootStatus::Matches: return "matches " + variant + " (boot code not recognised)";
    // Leaves the switch for the shared last line, which also covers a value outside the
    // enumeration.
    case BootStatus::Unknown: break;
  }
  return "unknown boot code, not checked";
}

std::string show_description(const std::uint8_t field[kDescriptionSize]) {
  // Up to its first zero byte, as OVPFIX shows it; the bytes by the one rule.
  const void* zero = std::memchr(field, 0, kDescriptionSize);
  // The field need not hold a zero byte: when full, all its bytes are shown. A first zero at index
  // 5 gives a size of 5, and one at index 0 an empty description.
  const std::size_t size = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - field)
                                : kDescriptionSize;
  return shown_text(field, size);
}

std::string show_hex32(std::uint32_t value) {
  char line[16];
  std::snprintf(line, sizeof line, "%08X", static_cast<unsigned>(value));
  return line;
}

}  // namespace ovp::info
