#include "cartridge/cartridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "tests/support.h"

namespace ovp {
namespace {

using test::Bytes;

// A made-up header, BigEndian: a name with a NUL inside, a Shift-JIS byte
// pair, and trailing spaces and NULs; a game code "NZLP"; release 2;
// checksum words 12345678 9ABCDEF0.
Bytes made_up_header() {
  Bytes h(0x40, 0);
  const std::uint8_t signature[] = {0x80, 0x37, 0x12, 0x40};
  std::memcpy(h.data(), signature, 4);
  const std::uint8_t sums[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  std::memcpy(&h[0x10], sums, 8);
  const char name[20] = {'M', 'Y', ' ', 'G', 'A', 'M', 'E', '\0', '\x83', '\x41',
                         ' ', ' ', '\0', ' ', ' ', ' ', '\0', '\0', ' ', ' '};
  std::memcpy(&h[0x20], name, 20);
  std::memcpy(&h[0x3B], "NZLP", 4);
  h[0x3F] = 2;
  return h;
}

// The header as each layout stores it, made byte by byte.
Bytes in_layout(Bytes h, ImageLayout layout) {
  if (layout == ImageLayout::PairSwapped) return test::pair_swap(std::move(h));
  if (layout == ImageLayout::LittleEndian) {
    for (std::size_t i = 0; i + 3 < h.size(); i += 4) {
      std::swap(h[i], h[i + 3]);
      std::swap(h[i + 1], h[i + 2]);
    }
  }
  return h;
}

TEST(ReadCartridgeHeader, ReadsEveryFieldInEachLayout) {
  for (ImageLayout layout : {ImageLayout::BigEndian, ImageLayout::PairSwapped, ImageLayout::LittleEndian}) {
    SCOPED_TRACE(layout_name(layout));
    Bytes image = in_layout(made_up_header(), layout);
    image.resize(0x1000, 0xAA);  // more than the header is fine
    const CartridgeHeader h = read_cartridge_header(image.data(), image.size());
    EXPECT_EQ(h.layout, layout);
    EXPECT_TRUE(h.complete);
    EXPECT_EQ(h.crc1, 0x12345678u);
    EXPECT_EQ(h.crc2, 0x9ABCDEF0u);
    EXPECT_EQ(h.name, std::string("MY GAME\0\x83\x41", 10)) << "bytes kept, only the tail trimmed";
    EXPECT_EQ(h.media_type, 'N');
    EXPECT_EQ(h.cartridge_id[0], 'Z');
    EXPECT_EQ(h.cartridge_id[1], 'L');
    EXPECT_EQ(h.country_code, 'P');
    EXPECT_EQ(h.release, 2);
  }
}

TEST(ReadCartridgeHeader, AnyOtherFirstBytesAreReadAsTheyStand) {
  Bytes image = made_up_header();
  image[0] = 0;
  const CartridgeHeader h = read_cartridge_header(image.data(), image.size());
  EXPECT_EQ(h.layout, ImageLayout::None);
  EXPECT_EQ(h.crc1, 0x12345678u);
  EXPECT_EQ(h.country_code, 'P');
}

TEST(ReadCartridgeHeader, AnEmptyNameAndACutHeader) {
  struct Case {
    std::size_t size;
    ImageLayout layout;
    std::uint32_t crc2;
    std::uint8_t country_code;
  } cases[] = {
      {0x3F, ImageLayout::PairSwapped, 0x9ABCDEF0, 2},  // the last pair is cut: the release byte stays at 0x3E
      {0x3F, ImageLayout::BigEndian, 0x9ABCDEF0, 'P'},
      {0x16, ImageLayout::BigEndian, 0x9ABC0000, 0},    // CRC2 cut in half
      {0x16, ImageLayout::LittleEndian, 0xF0DE0000, 0},  // the cut word stays as it stands
      {3, ImageLayout::None, 0, 0},                      // too short for a signature
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes " + layout_name(c.layout));
    Bytes base = made_up_header();
    std::memset(&base[0x20], ' ', 20);
    Bytes image = in_layout(base, c.layout);
    image.resize(c.size);
    const CartridgeHeader h = read_cartridge_header(image.data(), image.size());
    EXPECT_FALSE(h.complete);
    EXPECT_EQ(h.layout, c.layout);
    EXPECT_EQ(h.crc2, c.crc2);
    EXPECT_EQ(h.country_code, c.country_code);
    EXPECT_EQ(h.name, "");
  }
  EXPECT_FALSE(read_cartridge_header(nullptr, 0).complete);
}

TEST(RegionName, EveryKnownCountryCodeAndNoGuess) {
  struct Case {
    char code;
    const char* region;  // nullptr: shown as character and hex by the caller
  } cases[] = {
      {'E', "North America"}, {'J', "Japan"}, {'P', "Europe"},
      {'D', "Germany"},       {'F', "France"}, {'I', "Italy"},
      {'S', "Spain"},         {'U', "Australia"},
      {'X', "Europe (other languages)"},
      {'Y', "Europe (other languages)"},
      {'A', nullptr},
      {'e', nullptr},  // no case folding
      {'K', nullptr},
      {'\0', nullptr},  // homebrew leaves it zero
      {' ', nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.code));
    const char* region = region_name(static_cast<std::uint8_t>(c.code));
    if (c.region == nullptr) {
      EXPECT_EQ(region, nullptr);
    } else {
      ASSERT_NE(region, nullptr);
      EXPECT_STREQ(region, c.region);
    }
  }
  EXPECT_EQ(region_name(0xC5), nullptr);
}

TEST(MediaTypeName, EveryKnownTypeAndNoGuess) {
  struct Case {
    char type;
    const char* name;
  } cases[] = {
      {'N', "cartridge"}, {'C', "cartridge with expansion disk"}, {'D', "disk"},
      {'E', "expansion disk"}, {'Z', "arcade"}, {'n', nullptr}, {'\0', nullptr},
  };
  for (const auto& c : cases) {
    const char* name = media_type_name(static_cast<std::uint8_t>(c.type));
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << c.type;
    } else {
      EXPECT_STREQ(name, c.name);
    }
  }
}

}  // namespace
}  // namespace ovp
