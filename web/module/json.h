// JSON texts for the page's exports: a value is a piece of JSON text, an
// object is built key by key.
#ifndef OVP_WEB_JSON_H_
#define OVP_WEB_JSON_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace ovp::web {

// A JSON string of `text`; quotes, backslashes and control bytes escaped.
inline std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", unsigned{byte});
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Bytes as hex digits, two per byte, with no spaces: "80371240".
inline std::string hex_digits(const std::uint8_t* bytes, std::size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

inline std::string json_bool(bool value) { return value ? "true" : "false"; }
inline std::string json_number(std::int64_t value) { return std::to_string(value); }
inline constexpr char kJsonNull[] = "null";

// {"key": value, ...}, the values given as JSON text.
class JsonObject {
 public:
  JsonObject& add(const char* key, const std::string& json) {
    text_ += text_.size() > 1 ? "," : "";
    text_ += json_string(key) + ":" + json;
    return *this;
  }
  JsonObject& add_string(const char* key, std::string_view text) { return add(key, json_string(text)); }
  // A string, or null when `text` is nullptr.
  JsonObject& add_text(const char* key, const char* text) { return add(key, text ? json_string(text) : kJsonNull); }
  JsonObject& add_bool(const char* key, bool value) { return add(key, json_bool(value)); }
  JsonObject& add_number(const char* key, std::int64_t value) { return add(key, json_number(value)); }
  std::string str() const { return text_ + "}"; }

 private:
  std::string text_ = "{";
};

}  // namespace ovp::web

#endif  // OVP_WEB_JSON_H_
