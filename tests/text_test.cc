// The one rule for showing stored text (common/text.h) and the one JSON
// writer's strings (common/json.h).
#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "common/text.h"

namespace ovp {
namespace {

TEST(ShownText, EveryKindOfByte) {
  struct Case {
    const char* what;
    // Held as std::string, not a char pointer, so that a row can carry a zero byte; such a row
    // must pass its length (4 for A, DEL, 0, B), or the text would end at the zero.
    std::string stored;
    std::string shown;
  };
  // Bytes outside a valid sequence are judged singly: in E3 83 cut by the end, E3 becomes U+00E3
  // (C3 A3) and 83, a C1 control, becomes one '?'. The literal "A\x83" "B" is split because B
  // would otherwise be read as a hex digit.
  const Case cases[] = {
      {"printable ASCII stands", "SUPER MARIO 64", "SUPER MARIO 64"},
      {"a high byte alone is its Latin-1 character", "POK\xC9MON", "POK\xC3\x89MON"},
      {"a C1 control byte alone", "A\x83" "B", "A?B"},
      {"DEL and a zero byte", std::string("A\x7F\0B", 4), "A??B"},
      {"C0 controls: a line end, a tab, an escape", "\n\t\x1B", "???"},
      {"a UTF-8 sequence stands for its character", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"a three- and a four-byte sequence", "\xE3\x83\x9E\xF0\x9F\x8E\xAE", "\xE3\x83\x9E\xF0\x9F\x8E\xAE"},
      {"U+0085 in UTF-8 is a control too", "\xC2\x85", "?"},
      {"an overlong form is no sequence: its bytes one by one", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"a surrogate in UTF-8 is no sequence: ED, A0 (no control), 80", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0?"},
      {"a sequence cut by the end", "A\xE3\x83", "A\xC3\xA3?"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shown_text(c.stored), c.shown);
    // What is shown is shown again unchanged.
    EXPECT_EQ(shown_text(shown_text(c.stored)), c.shown);
  }
}

TEST(JsonString, EscapesWhatJsonMustAndKeepsUtf8) {
  struct Case {
    const char* what;
    std::string text;
    std::string json;
  };
  // C9 opens a two-byte sequence but 41 cannot continue it, so C9 is escaped alone and 'A' stands.
  const Case cases[] = {
      {"plain", "AB", "\"AB\""},
      {"a quote and a backslash", "\"\\", "\"\\\"\\\\\""},
      {"control bytes as \\u00XX", std::string("\n\0\x7F", 3), "\"\\u000A\\u0000\\u007F\""},
      {"UTF-8 as it stands", "\xC3\x89", "\"\xC3\x89\""},
      {"a byte that is no UTF-8 as the character of its value", "\xC9\x41", "\"\\u00C9A\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(json_string(c.text), c.json);
  }
}

TEST(JsonObject, CompactAndIndented) {
  EXPECT_EQ(JsonObject().str(), "{}");
  EXPECT_EQ(JsonObject(2).str(), "{}");
  // A null text pointer gives a bare null, not an empty string.
  EXPECT_EQ(JsonObject().add_number("a", 1).add_text("b", nullptr).add_bool("c", true).str(),
            "{\"a\":1,\"b\":null,\"c\":true}");
  // The argument is the closing brace's indent; members stand two spaces deeper, here at 4.
  EXPECT_EQ(JsonObject(2).add_number("a", 1).add_string("b", "x").str(), "{\n    \"a\": 1,\n    \"b\": \"x\"\n  }");
  // Array items are ready-made JSON, inserted without quotes.
  EXPECT_EQ(JsonArray().add("1").add("{}").str(), "[1,{}]");
  EXPECT_EQ(json_hex32(0xA1B2C3D4u), "\"A1B2C3D4\"");
}

}  // namespace
}  // namespace ovp
