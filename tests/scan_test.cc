// The difference scanner: the records its definition gives for each window,
// and the reference scan, a byte-by-byte state machine, that it is held to.
#include "programs/ovpmake/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "programs/ovpmake/creator.h"
#include "formats/ovp/records.h"
#include "tests/model.h"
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

// Splits a record stream into records, checking that each is a DataRecord
// whose data are the modified image's bytes at its offset.
std::vector<Record> records_of(const Bytes& stream, const Bytes& modified) {
  std::vector<Record> out;
  for (std::size_t p = 0; p < stream.size();) {
    const DecodedRecord r = decode_record(&stream[p], stream.size() - p);
    if (r.kind != RecordKind::Data) {
      ADD_FAILURE() << "no whole DataRecord at " << p;
      break;
    }
    for (std::size_t i = 0; i < r.data.length; ++i)
      EXPECT_EQ(r.data.data[i], modified.at(static_cast<std::size_t>(r.data.offset) + i));
    out.push_back({r.data.offset, r.data.length});
    p += r.size;
  }
  return out;
}

// The scan as its definition states it, a byte at a time: a state machine
// over each window of ScanBlock positions from `position` on (a multiple of
// ScanBlock), which writes each run of differing bytes when it meets the run's
// first equal byte or the window's end. `original` holds at least as many
// bytes as `modified`.
enum class ScanState { Matching, InRun, RunEnded };

Bytes reference_scan(const Bytes& original, const Bytes& modified, std::int64_t position = 0) {
  Bytes out;
  auto write_data_record = [&](std::size_t at, std::size_t length) {
    std::uint8_t record[kMaxRecordSize];
    const DataRecord r{static_cast<std::int32_t>(position + static_cast<std::int64_t>(at)),
                       static_cast<std::uint8_t>(length), &modified[at]};
    out.insert(out.end(), record, record + encode_data_record(r, record));
  };
  for (std::size_t window = 0; window < modified.size(); window += ScanBlock) {
    const std::size_t n = std::min(modified.size(), window + ScanBlock);
    ScanState state = ScanState::Matching;
    std::size_t run_start = 0;
    std::size_t j = window;
    while (j < n) {
      switch (state) {
        case ScanState::Matching:
          if (original[j] != modified[j]) {
            run_start = j;
            state = ScanState::InRun;
          }
          ++j;
          break;
        case ScanState::InRun:
          if (original[j] == modified[j])
            state = ScanState::RunEnded;
          else
            ++j;
          break;
        case ScanState::RunEnded:
          write_data_record(run_start, j - run_start);
          state = ScanState::Matching;
          break;
      }
    }
    // A run that reaches the window's last byte.
    if (state == ScanState::InRun) write_data_record(run_start, j - run_start);
  }
  return out;
}

// Runs the whole scan on two files, in-process.
Bytes scan_files(const Bytes& original, const Bytes& modified, bool* found) {
  test::TempDir dir;
  test::write_file(dir.path("a"), original);
  test::write_file(dir.path("b"), modified);
  state.reset();
  state.original_stream = std::fopen(dir.path("a").c_str(), "rb");
  state.modified_stream = std::fopen(dir.path("b").c_str(), "rb");
  std::fseek(state.original_stream, 7, SEEK_SET);  // the scan must start from the beginning itself
  EXPECT_TRUE(output_open(dir.path("out").c_str(), false));
  scan_differences();
  output_close();
  std::fclose(state.original_stream);
  std::fclose(state.modified_stream);
  state.original_stream = state.modified_stream = nullptr;
  *found = state.changes_found;
  return test::read_file(dir.path("out"));
}

// Runs only the window comparison over buffers that both hold `size` bytes,
// from image position `position` on.
Bytes scan_buffers(const Bytes& original, const Bytes& modified, bool* found, std::int64_t position = 0) {
  test::TempDir dir;
  state.reset();
  EXPECT_TRUE(output_open(dir.path("out").c_str(), false));
  scan_windows(original.data(), modified.data(), modified.size(), position);
  output_close();
  *found = state.changes_found;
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

// The scanner, the reference scan and the model of the whole result give the
// same records for `original` and `modified` (of one size).
void expect_as_reference(const Bytes& original, const Bytes& modified) {
  bool found = false;
  const Bytes records = scan_buffers(original, modified, &found);
  const Bytes reference = reference_scan(original, modified);
  EXPECT_TRUE(records == reference);
  EXPECT_EQ(found, !reference.empty());
  EXPECT_TRUE(reference == model::scan_records(original, modified));
  // Far into an image, where the offsets near the end of their range.
  constexpr std::int64_t kFar = ScanBlock * 8000000;  // 2,040,000,000
  EXPECT_TRUE(scan_buffers(original, modified, &found, kFar) == reference_scan(original, modified, kFar));
}

TEST(ScanWindows, TheScannerIsTheReferenceScan) {
  for (const auto& c : kWindowCases) {
    SCOPED_TRACE(c.what);
    const Bytes original = test::make_image(c.modified_size, 7);
    const Bytes modified = modify(original, c.modified_size, c.changed);
    expect_as_reference(original, modified);
    EXPECT_EQ(records_of(reference_scan(original, modified), modified), c.records);
  }
  const Bytes original = test::make_image(4 * ScanBlock + 17, 8);
  // Differences every k-th byte, in runs of r, for every k and r that matter to
  // an eight-byte step.
  for (std::size_t k = 1; k <= 18; ++k) {
    for (std::size_t r = 1; r <= 10; ++r) {
      SCOPED_TRACE(std::to_string(k) + "," + std::to_string(r));
      Bytes modified = original;
      for (std::size_t i = k % 7; i < modified.size(); i += k + r)
        for (std::size_t j = i; j < i + r && j < modified.size(); ++j) modified[j] ^= 0x40;
      expect_as_reference(original, modified);
    }
  }
  // Random bytes changed, from a few to nearly all, so that runs are short,
  // long and whole windows.
  test::Rng rng{9};
  for (int round = 0; round < 80; ++round) {
    const std::size_t one_in = std::size_t{1} << (round % 4 * 2);  // 1, 4, 16 or 64
    SCOPED_TRACE(round);
    Bytes modified = original;
    for (auto& b : modified)
      if (rng.below(one_in) == 0) b = static_cast<std::uint8_t>(rng.next());
    expect_as_reference(original, modified);
  }
}

TEST(ScanWindows, OneByteRecordsAreTheCodecsRecords) {
  const std::uint32_t offsets[] = {0, 1, 254, 255, 0x1000, 0x01020304, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
  for (const std::uint32_t offset : offsets) {
    for (const std::uint8_t byte : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      SCOPED_TRACE(std::to_string(offset) + " " + std::to_string(byte));
      std::uint8_t fast[8], plain[kMaxRecordSize];
      std::memset(fast, 0xEE, sizeof fast);
      put_one_byte_record(fast, offset, byte);
      const std::size_t size = encode_data_record(DataRecord{static_cast<std::int32_t>(offset), 1, &byte}, plain);
      ASSERT_EQ(size, 6u);
      EXPECT_TRUE(std::equal(plain, plain + size, fast));
    }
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
