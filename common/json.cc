/*
 * Builds JSON as plain text by appending. JsonObject writes its opening brace with the first key
 * and its closing brace only in the string str() returns, so more keys can follow a str() call.
 * Keys are escaped here; values go in verbatim and must already be JSON.
 */
#include "common/json.h"

#include <cstdio>

#include "common/text.h"

namespace ovp {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  char escape[8];
  for (std::size_t i = 0; i < size;) {
    const std::uint8_t c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (const std::size_t n = c >= 0x80 ? utf8_length(p + i, size - i) : 0) {
      // Copied whole; i moves past the sequence, so the ++i below must be skipped.
      out.append(text.substr(i, n));
      i += n;
      continue;
    } else {
      std::snprintf(escape, sizeof escape, "\\u%04X", unsigned{c});
      out += escape;
    }
    ++i;
  }
  return out + "\"";
}

std::string json_hex32(std::uint32_t value) {
  char line[16];
  std::snprintf(line, sizeof line, "\"%08X\"", static_cast<unsigned>(value));
  return line;
}

std::string hex_digits(const std::uint8_t* bytes, std::size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

JsonObject& JsonObject::add(const char* key, const std::string& json) {
  if (indent_ < 0) {
    text_ += empty_ ? "{" : ",";
    text_ += json_string(key) + ":" + json;
  } else {
    text_ += empty_ ? "{\n" : ",\n";
    text_ += std::string(static_cast<std::size_t>(indent_) + 2, ' ') + json_string(key) + ": " + json;
  }
  empty_ = false;
  return *this;
}

std::string JsonObject::str() const {
  // Without keys text_ holds no opening brace yet.
  if (empty_) return "{}";
  if (indent_ < 0) return text_ + "}";
  return text_ + "\n" + std::string(static_cast<std::size_t>(indent_), ' ') + "}";
}

}  // namespace ovp
