/*
 * Checks the byte orders of cartridge images: telling them by the first four bytes, naming them,
 * converting between them in memory and from file to file, and finding where a given byte stands.
 * Conversions from and to BigEndian are compared with a plain model written here. The tests of
 * streaming and of byte positions then take the conversion in memory as their measure, so a fault
 * there can show up in several tests at once. Many lengths are not multiples of four, because the
 * last, partial word follows rules of its own.
 */
#include "cartridge/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "tests/support.h"

namespace ovp {
namespace {

using test::Bytes;

// None is left out: the conversions take it as BigEndian, so it would add no further order.
constexpr ImageLayout kLayouts[] = {ImageLayout::BigEndian, ImageLayout::PairSwapped, ImageLayout::LittleEndian};

// The layouts as dumpers make them from a BigEndian image, byte by byte: a
// pair or a word is exchanged only when it is whole.
Bytes model_from_big_endian(Bytes b, ImageLayout layout) {
  // Five bytes 0 1 2 3 4 become 1 0 3 2 4 when PairSwapped and 3 2 1 0 4 when LittleEndian. The
  // loop bounds keep the last, unpaired byte in place.
  if (layout == ImageLayout::PairSwapped) {
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  } else if (layout == ImageLayout::LittleEndian) {
    for (std::size_t i = 0; i + 3 < b.size(); i += 4) {
      std::swap(b[i], b[i + 3]);
      std::swap(b[i + 1], b[i + 2]);
    }
  }
  return b;
}

Bytes counting(std::size_t size) {
  Bytes b(size);
  std::uint8_t next = 1;
  // The values go 8, 15, 22 and so on, wrapping at 256. As 7 is odd, none comes back within 256
  // bytes, so any two bytes exchanged inside a word show up.
  for (auto& x : b) x = next += 7;
  return b;
}

// Works on its own copy, so callers can compare the result with the bytes they passed in.
Bytes converted(Bytes b, ImageLayout from, ImageLayout to) {
  convert_layout(b.data(), b.size(), from, to);
  return b;
}

// The second and third signatures follow from the first, 80 37 12 40: exchanging each pair gives
// 37 80 40 12, and reversing the word gives 40 12 37 80. All four bytes must match.
TEST(DetectImageLayout, TellsTheThreeSignaturesAndNothingElse) {
  struct Case {
    std::uint8_t bytes[4];
    ImageLayout layout;
  } cases[] = {
      {{0x80, 0x37, 0x12, 0x40}, ImageLayout::BigEndian},
      {{0x37, 0x80, 0x40, 0x12}, ImageLayout::PairSwapped},
      {{0x40, 0x12, 0x37, 0x80}, ImageLayout::LittleEndian},
      {{0x12, 0x40, 0x80, 0x37}, ImageLayout::None},  // words rotated: no dumper writes it
      {{0x80, 0x37, 0x12, 0x41}, ImageLayout::None},  // one bit off
      {{0x00, 0x00, 0x00, 0x00}, ImageLayout::None},
      {{'O', 'V', 'P', '1'}, ImageLayout::None},  // a patch is not an image
  };
  for (const auto& c : cases) EXPECT_EQ(detect_image_layout(c.bytes), c.layout);
}

TEST(DetectImageLayout, AgreesWithTheTwoOrdersOnTheirSignatures) {
  const std::uint8_t big[] = {0x80, 0x37, 0x12, 0x40};
  const std::uint8_t pair[] = {0x37, 0x80, 0x40, 0x12};
  const std::uint8_t little[] = {0x40, 0x12, 0x37, 0x80};
  EXPECT_EQ(detect_image_order(big), ImageLayout::BigEndian);
  EXPECT_EQ(detect_image_order(pair), ImageLayout::PairSwapped);
  EXPECT_EQ(detect_image_order(little), ImageLayout::None);  // the programs know two orders
}

TEST(ImageLayout, NamesAndExtensions) {
  struct Case {
    ImageLayout layout;
    // Held as strings, so that the comparisons below are by content and not by address.
    std::string name, extension;
  } cases[] = {
      {ImageLayout::BigEndian, "BigEndian", ".z64"},
      {ImageLayout::PairSwapped, "PairSwapped", ".v64"},
      {ImageLayout::LittleEndian, "LittleEndian", ".n64"},
      {ImageLayout::None, "unknown", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout_name(c.layout), c.name);
    EXPECT_EQ(layout_extension(c.layout), c.extension);
  }
}

// Going between PairSwapped and LittleEndian is not the same as going through BigEndian. The word
// 0 1 2 3 becomes 2 3 0 1 either way, but the three bytes after it stay 4 5 6, where a step
// through BigEndian would exchange the whole pair and leave 5 4 6.
TEST(ConvertLayout, RearrangesWholeUnitsAndKeepsAPartialLastOne) {
  // Bytes 0..6 of a file: one whole word, then three bytes.
  struct Case {
    ImageLayout from, to;
    Bytes out;
  } cases[] = {
      {ImageLayout::BigEndian, ImageLayout::BigEndian, {0, 1, 2, 3, 4, 5, 6}},
      {ImageLayout::BigEndian, ImageLayout::PairSwapped, {1, 0, 3, 2, 5, 4, 6}},  // the last pair is whole
      {ImageLayout::PairSwapped, ImageLayout::BigEndian, {1, 0, 3, 2, 5, 4, 6}},
      {ImageLayout::BigEndian, ImageLayout::LittleEndian, {3, 2, 1, 0, 4, 5, 6}},
      {ImageLayout::LittleEndian, ImageLayout::BigEndian, {3, 2, 1, 0, 4, 5, 6}},
      {ImageLayout::PairSwapped, ImageLayout::LittleEndian, {2, 3, 0, 1, 4, 5, 6}},  // a 16-bit rotation
      {ImageLayout::LittleEndian, ImageLayout::PairSwapped, {2, 3, 0, 1, 4, 5, 6}},
      {ImageLayout::None, ImageLayout::PairSwapped, {1, 0, 3, 2, 5, 4, 6}},  // None is taken as BigEndian
      {ImageLayout::LittleEndian, ImageLayout::None, {3, 2, 1, 0, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(layout_name(c.from)) + " to " + layout_name(c.to));
    EXPECT_EQ(converted({0, 1, 2, 3, 4, 5, 6}, c.from, c.to), c.out);
  }
}

// Every length from 0 to 9, and one odd length of several buffers of
// convert_file: from BigEndian each layout is what dumpers write, and between
// any two layouts the way back gives the bytes again, in memory and streamed.
const std::size_t kLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 3 * 65536 + 7};

TEST(ConvertLayout, MakesEachLayoutFromBigEndian) {
  // The longest length, 196615, leaves three bytes after its last whole word: one pair and a
  // single byte.
  for (std::size_t size : kLengths) {
    const Bytes big = counting(size);
    for (ImageLayout layout : kLayouts) {
      SCOPED_TRACE(std::string(layout_name(layout)) + ", " + std::to_string(size) + " bytes");
      const Bytes made = model_from_big_endian(big, layout);
      EXPECT_EQ(converted(big, ImageLayout::BigEndian, layout), made);
      // The way back starts from the model's bytes, not from converted ones, so two errors that
      // cancel each other out cannot pass.
      EXPECT_EQ(converted(made, layout, ImageLayout::BigEndian), big);
    }
  }
}

// Includes each layout with itself, where the bytes must stay as they are.
TEST(ConvertLayout, RoundTripsBetweenEveryPairInMemory) {
  for (std::size_t size : kLengths) {
    const Bytes original = counting(size);
    for (ImageLayout from : kLayouts) {
      for (ImageLayout to : kLayouts) {
        SCOPED_TRACE(std::string(layout_name(from)) + " to " + layout_name(to) + ", " + std::to_string(size));
        EXPECT_EQ(converted(converted(original, from, to), to, from), original);
      }
    }
  }
}

TEST(ConvertLayout, InWholeWordPiecesAsAtOnce) {
  const Bytes original = counting(1003);
  for (ImageLayout from : kLayouts) {
    for (ImageLayout to : kLayouts) {
      Bytes pieces = original;
      // Pieces must be whole words, or words would be split at the joins and left partial. 12 is a
      // multiple of 4, and 1003 bytes make 83 pieces and a last one of 7, which holds the only
      // partial word.
      for (std::size_t at = 0; at < pieces.size(); at += 12)
        convert_layout(pieces.data() + at, std::min<std::size_t>(12, pieces.size() - at), from, to);
      EXPECT_EQ(pieces, converted(original, from, to)) << layout_name(from) << " to " << layout_name(to);
    }
  }
}

TEST(LayoutPosition, FindsEachBigEndianByte) {
  for (std::size_t size = 0; size <= 9; ++size) {
    const Bytes big = counting(size);
    for (ImageLayout layout : kLayouts) {
      const Bytes file = converted(big, ImageLayout::BigEndian, layout);
      for (std::size_t o = 0; o < size; ++o) {
        // The size is needed for the partial word at the end. In 7 bytes, BigEndian byte 4 stands
        // at 5 when PairSwapped, as its pair is whole, but stays at 4 when LittleEndian, as its
        // word is not.
        const auto at = layout_position(static_cast<std::int64_t>(o), static_cast<std::int64_t>(size), layout);
        // Stops the test before a position past the end is used as an index.
        ASSERT_LT(at, static_cast<std::int64_t>(size));
        EXPECT_EQ(file[static_cast<std::size_t>(at)], big[o]) << layout_name(layout) << " " << size << " " << o;
      }
    }
  }
}

// Streams `in` through convert_file into another file and gives its bytes.
Bytes streamed(const Bytes& in, ImageLayout from, ImageLayout to) {
  test::TempDir dir;
  test::write_file(dir.path("in"), in);
  std::FILE* source = std::fopen(dir.path("in").c_str(), "rb");
  std::FILE* target = std::fopen(dir.path("out").c_str(), "wb");
  EXPECT_EQ(convert_file(source, target, from, to), ConvertStatus::Ok);
  // Both files are closed before the result is read, since output may still wait in the stream's
  // buffer until then.
  std::fclose(source);
  std::fclose(target);
  return test::read_file(dir.path("out"));
}

TEST(ConvertFile, RoundTripsBetweenEveryPairAsInMemory) {
  for (std::size_t size : kLengths) {
    const Bytes original = counting(size);
    for (ImageLayout from : kLayouts) {
      for (ImageLayout to : kLayouts) {
        SCOPED_TRACE(std::string(layout_name(from)) + " to " + layout_name(to) + ", " + std::to_string(size));
        const Bytes there = streamed(original, from, to);
        // The round trip alone would also pass if nothing were converted; this comparison rules
        // that out.
        EXPECT_EQ(there, converted(original, from, to));
        EXPECT_EQ(streamed(there, to, from), original);
      }
    }
  }
}

TEST(ConvertFile, StartsWhereTheInputStands) {
  test::TempDir dir;
  test::write_file(dir.path("in"), {9, 9, 9, 9, 0, 1, 2, 3, 4});
  std::FILE* source = std::fopen(dir.path("in").c_str(), "rb");
  std::FILE* target = std::fopen(dir.path("out").c_str(), "wb");
  // Skips the four nines. They must not reach the output, and words are counted from here: 0 1 2 3
  // is reversed and the single 4 stays.
  std::fseek(source, 4, SEEK_SET);
  EXPECT_EQ(convert_file(source, target, ImageLayout::BigEndian, ImageLayout::LittleEndian), ConvertStatus::Ok);
  std::fclose(source);
  std::fclose(target);
  EXPECT_EQ(test::read_file(dir.path("out")), Bytes({3, 2, 1, 0, 4}));
}

TEST(ConvertFile, ReportsAFailedReadOrWrite) {
#if defined(_WIN32)
  // The skip returns from the test, so nothing below it runs on Windows.
  GTEST_SKIP() << "the Windows C runtime reads a stream opened for writing as an empty file, without an error";
#endif
  test::TempDir dir;
  test::write_file(dir.path("a"), counting(100));
  // Written beforehand because the second block opens it for reading, which needs a file that
  // exists.
  test::write_file(dir.path("b"), counting(100));
  {
    // Reading a stream opened only for writing fails.
    std::FILE* source = std::fopen(dir.path("a").c_str(), "ab");
    std::FILE* target = std::fopen(dir.path("out").c_str(), "wb");
    EXPECT_EQ(convert_file(source, target, ImageLayout::BigEndian, ImageLayout::PairSwapped),
              ConvertStatus::ReadError);
    std::fclose(source);
    std::fclose(target);
  }
  {
    // Writing a stream opened only for reading fails.
    std::FILE* source = std::fopen(dir.path("a").c_str(), "rb");
    std::FILE* target = std::fopen(dir.path("b").c_str(), "rb");
    EXPECT_EQ(convert_file(source, target, ImageLayout::BigEndian, ImageLayout::PairSwapped),
              ConvertStatus::WriteError);
    std::fclose(source);
    std::fclose(target);
  }
  // Neither failure may change the inputs. The first file was opened for appending, which keeps
  // its contents, where "wb" would have emptied it.
  EXPECT_EQ(test::read_file(dir.path("a")), counting(100));
  EXPECT_EQ(test::read_file(dir.path("b")), counting(100));
}

}  // namespace
}  // namespace ovp
