#include "creator/scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "creator/creator.h"
#include "tests/support.h"

namespace ovp::creator {
namespace {

using test::Bytes;

struct Record {
  std::int32_t offset;
  int length;
  bool operator==(const Record& o) const { return offset == o.offset && length == o.length; }
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{" << r.offset << ", " << r.length << "}";
}

// Splits a record stream into records, checking that each one's data are the
// modified image's bytes at its offset.
std::vector<Record> records_of(const Bytes& stream, const Bytes& modified) {
  std::vector<Record> out;
  std::size_t p = 0;
  while (p + 5 <= stream.size()) {
    const std::int32_t offset = get_le32(&stream[p]);
    const int length = stream[p + 4];
    EXPECT_GE(length, 1);
    EXPECT_LE(p + 5 + length, stream.size());
    for (int i = 0; i < length; ++i) EXPECT_EQ(stream[p + 5 + i], modified.at(offset + i));
    out.push_back({offset, length});
    p += 5 + length;
  }
  EXPECT_EQ(p, stream.size()) << "no stray bytes";
  return out;
}

// Runs the whole scan on two files, in-process.
Bytes scan_files(const Bytes& original, const Bytes& modified, bool* found) {
  test::TempDir dir;
  test::write_file(dir.path("a"), original);
  test::write_file(dir.path("b"), modified);
  original_stream = std::fopen(dir.path("a").c_str(), "rb");
  modified_stream = std::fopen(dir.path("b").c_str(), "rb");
  std::fseek(original_stream, 7, SEEK_SET);  // the scan must start from the beginning itself
  EXPECT_TRUE(output_open(dir.path("out").c_str(), false));
  changes_found = false;
  scan_differences();
  output_close();
  std::fclose(original_stream);
  std::fclose(modified_stream);
  original_stream = modified_stream = nullptr;
  *found = changes_found;
  return test::read_file(dir.path("out"));
}

// Runs only the window comparison over buffers that both hold `size` bytes.
Bytes scan_buffers(const Bytes& original, const Bytes& modified, bool fast) {
  test::TempDir dir;
  EXPECT_TRUE(output_open(dir.path("out").c_str(), false));
  scan_windows(original.data(), modified.data(), modified.size(), 0, fast);
  output_close();
  return test::read_file(dir.path("out"));
}

struct WindowCase {
  const char* what;
  std::size_t original_size;
  std::size_t modified_size;
  std::vector<std::size_t> changed;  // positions whose modified byte is flipped
  std::vector<Record> records;
};

const WindowCase kWindowCases[] = {
    {"identical", 1000, 1000, {}, {}},
    {"254 and 255 fall in two windows", 1000, 1000, {254, 255}, {{254, 1}, {255, 1}}},
    {"250 to 259 split at 255", 1000, 1000, {250, 251, 252, 253, 254, 255, 256, 257, 258, 259},
     {{250, 5}, {255, 5}}},
    {"one equal byte ends a run", 1000, 1000, {100, 101, 103}, {{100, 2}, {103, 1}}},
    {"first byte", 1000, 1000, {0}, {{0, 1}}},
    {"lone bytes but for two neighbours across each 64-byte edge of a window", 1000, 1000,
     {20, 40, 63, 64, 90, 300, 382, 383, 420, 600, 701, 702, 760},
     {{20, 1}, {40, 1}, {63, 2}, {90, 1}, {300, 1}, {382, 2}, {420, 1}, {600, 1}, {701, 2}, {760, 1}}},
    {"run reaches the file's end", 600, 600, {597, 598, 599}, {{597, 3}}},
    {"exactly one window, last byte", 255, 255, {254}, {{254, 1}}},
    {"windows far into the file", 70000, 70000, {65279, 65280, 65281, 69999},
     {{65279, 1}, {65280, 2}, {69999, 1}}},  // 65,280 = 256 windows
};

Bytes modify(const Bytes& original, std::size_t size, const std::vector<std::size_t>& changed) {
  Bytes modified = original;
  modified.resize(size, 0);
  for (std::size_t p : changed) modified[p] ^= 0x5A;
  return modified;
}

TEST(ScanDifferences, OneRecordPerRunWithinEachWindow) {
  for (const auto& c : kWindowCases) {
    SCOPED_TRACE(c.what);
    const Bytes original = test::make_image(c.original_size, 7);
    const Bytes modified = modify(original, c.modified_size, c.changed);
    bool found = false;
    EXPECT_EQ(records_of(scan_files(original, modified, &found), modified), c.records);
    EXPECT_EQ(found, !c.records.empty());
  }
}

TEST(ScanWindows, FastPathMatchesTheByteWalk) {
  for (const auto& c : kWindowCases) {
    SCOPED_TRACE(c.what);
    const Bytes original = test::make_image(c.modified_size, 7);
    const Bytes modified = modify(original, c.modified_size, c.changed);
    const Bytes walked = scan_buffers(original, modified, false);
    EXPECT_EQ(walked, scan_buffers(original, modified, true));
    EXPECT_EQ(records_of(walked, modified), c.records);
  }
}

TEST(ScanDifferences, WholeWindowsAndTheirEdges) {
  Bytes original(600, 0x11);
  original[0] = 0x80;
  // Positions 0 to 254 changed: one record of 255; 0 to 255: two records.
  Bytes a = original;
  for (int i = 1; i < 255; ++i) a[i] = 0x22;
  a[0] = 0x37;
  Bytes b = a;
  b[255] = 0x22;
  bool found;
  EXPECT_EQ(records_of(scan_files(original, a, &found), a), (std::vector<Record>{{0, 255}}));
  EXPECT_EQ(records_of(scan_files(original, b, &found), b), (std::vector<Record>{{0, 255}, {255, 1}}));
}

TEST(ScanDifferences, SizesThatDiffer) {
  bool found = false;
  // A shorter original is compared with zeros: 00 00 09 00 behind 10 bytes gives one record.
  const Bytes ten = test::make_image(10, 3);
  Bytes grown = ten;
  grown.insert(grown.end(), {0x00, 0x00, 0x09, 0x00});
  EXPECT_EQ(scan_files(ten, grown, &found), (Bytes{12, 0, 0, 0, 1, 0x09}));
  EXPECT_TRUE(found);

  // A modified image that is the start of a longer original: no record.
  const Bytes long_original = test::make_image(5000, 3);
  const Bytes cut(long_original.begin(), long_original.begin() + 3000);
  EXPECT_TRUE(scan_files(long_original, cut, &found).empty());
  EXPECT_FALSE(found);

  // An empty modified image: no record.
  EXPECT_TRUE(scan_files(long_original, Bytes{}, &found).empty());
  EXPECT_FALSE(found);

  // A grown tail that is not zero is covered by records that stay in their windows.
  Bytes tail = ten;
  tail.resize(600, 0xCC);
  EXPECT_EQ(records_of(scan_files(ten, tail, &found), tail),
            (std::vector<Record>{{10, 245}, {255, 255}, {510, 90}}));
}

}  // namespace
}  // namespace ovp::creator
