// One JSON writer for every report the project gives as JSON: OVPINFO's -j
// and the page module's exports. A value is a piece of JSON text; an object
// is built key by key, compact ({"a":1,"b":2}) or indented as OVPINFO prints
// it (a key a line, two spaces deeper than the object's own line).
//
// Strings: UTF-8 sequences as they stand; every other byte of 0x80 or more
// as the character of its value (\u0080 to \u00FF); quotes and backslashes
// escaped; control bytes as \u00XX. Whatever the bytes, the text is valid
// JSON and valid UTF-8.
#ifndef OVP_COMMON_JSON_H_
#define OVP_COMMON_JSON_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovp {

std::string json_string(std::string_view text);
inline std::string json_bool(bool value) { return value ? "true" : "false"; }
inline std::string json_number(std::int64_t value) { return std::to_string(value); }
inline constexpr char kJsonNull[] = "null";

// A 32-bit value as a JSON string of eight hex digits: "0A1B2C3D".
std::string json_hex32(std::uint32_t value);

// Bytes as hex digits, two per byte, with no spaces: "80371240".
std::string hex_digits(const std::uint8_t* bytes, std::size_t size);

// {"key": value, ...}, the values given as JSON text.
class JsonObject {
 public:
  // Compact, on one line.
  JsonObject() = default;
  // Indented: the object's own line is `indent` spaces in.
  explicit JsonObject(int indent) : indent_(indent) {}

  JsonObject& add(const char* key, const std::string& json);
  JsonObject& add_string(const char* key, std::string_view text) { return add(key, json_string(text)); }
  // A string, or null when `text` is nullptr.
  JsonObject& add_text(const char* key, const char* text) { return add(key, text ? json_string(text) : kJsonNull); }
  JsonObject& add_bool(const char* key, bool value) { return add(key, json_bool(value)); }
  JsonObject& add_number(const char* key, std::int64_t value) { return add(key, json_number(value)); }
  std::string str() const;

 private:
  int indent_ = -1;  // -1: compact
  bool empty_ = true;
  std::string text_;
};

// [a, b, ...], compact, the items given as JSON text.
class JsonArray {
 public:
  JsonArray& add(const std::string& json) {
    text_ += text_.empty() ? "" : ",";
    text_ += json;
    return *this;
  }
  std::string str() const { return "[" + text_ + "]"; }

 private:
  std::string text_;
};

}  // namespace ovp

#endif  // OVP_COMMON_JSON_H_
