// The OVP reader against the tests' model, which walks the records from its
// own literal offsets: the same records at the same patch offsets, the same
// end (clean, or a record cut short), the CRC of the whole patch, across the
// edges of the reader's chunks, from a file and from memory.
#include "formats/ovp/reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/model.h"
#include "tests/support.h"

namespace ovp {
namespace {

using test::Bytes;

// What a read of the records gave: each record's patch offset and size, then
// the end.
struct Walked {
  std::vector<std::pair<std::int64_t, std::size_t>> records;
  RecordsEnding ending;
  std::uint32_t crc = 0;
};

// What the model makes of the same bytes.
Walked model_walk(const Bytes& patch) {
  Walked w;
  std::size_t p = kFixedPartSize;
  for (;;) {
    const model::Record r = model::record_at(patch.data() + p, patch.size() - p);
    if (r.kind != model::Record::Whole) {
      w.ending.how = r.kind == model::Record::Cut ? RecordsEnd::Cut : RecordsEnd::Clean;
      break;
    }
    w.records.emplace_back(static_cast<std::int64_t>(p), r.size);
    p += r.size;
  }
  w.ending.at = static_cast<std::int64_t>(p);
  w.ending.left = patch.size() - p;
  w.crc = model::patch_crc(patch);
  return w;
}

// The records after the front, read by `reader` (opened, at the patch's start).
Walked reader_walk(PatchReader& reader) {
  Walked w;
  EXPECT_TRUE(reader.rewind());
  reader.keep_crc();
  std::uint8_t front[kFixedPartSize];
  EXPECT_EQ(reader.read(front, sizeof front), sizeof front);
  w.ending = for_each_record(reader, [&](const DecodedRecord& r, std::int64_t at) { w.records.emplace_back(at, r.size); });
  w.crc = reader.crc();
  return w;
}

void expect_same(const Walked& got, const Walked& want) {
  EXPECT_EQ(got.records, want.records);
  EXPECT_EQ(got.ending.how, want.ending.how);
  EXPECT_EQ(got.ending.at, want.ending.at);
  EXPECT_EQ(got.ending.left, want.ending.left);
  EXPECT_EQ(got.crc, want.crc);
}

// A patch of data records of every length and fill records, `count` of them,
// from `rng`, behind a front.
Bytes random_patch(test::Rng& rng, int count) {
  Bytes patch = test::make_front(test::front_for(test::make_image(0x1000), 0x1000));
  for (int i = 0; i < count; ++i) {
    const auto offset = static_cast<std::int32_t>(rng.below(1 << 20));
    if (rng.below(8) == 0) {
      test::add_fill_record(patch, offset, static_cast<std::uint8_t>(rng.next()), static_cast<std::uint8_t>(rng.next()));
    } else {
      Bytes data(1 + rng.below(255));
      for (auto& b : data) b = static_cast<std::uint8_t>(rng.next() >> 24);
      test::add_data_record(patch, offset, data);
    }
  }
  return patch;
}

class FileReader {
 public:
  explicit FileReader(const Bytes& patch, ReadAtCall read_at = read_with_stdio) {
    test::write_file(dir_.path("patch"), patch);
    file_ = std::fopen(dir_.path("patch").c_str(), "rb");
    reader.open(file_, *buffer_, read_at);
  }
  ~FileReader() { std::fclose(file_); }
  PatchReader reader;

 private:
  test::TempDir dir_;
  std::unique_ptr<ReadBuffer> buffer_{new ReadBuffer};
  std::FILE* file_ = nullptr;
};

// Every cut of a small patch, in memory and from a file: the records before
// the cut, and an end that is clean only for fewer than four bytes after the
// last whole record.
TEST(PatchReader, EveryCutOfAPatch) {
  Bytes whole = test::make_front(test::front_for(test::make_image(0x1000), 0x1000));
  test::add_data_record(whole, 0x100, {1, 2, 3});
  test::add_fill_record(whole, 0x200, 0xEE, 9);
  test::add_data_record(whole, 0x300, Bytes(255, 7));
  test::add_data_record(whole, 0x400, {4});
  whole = model::with_integrity(whole);
  for (std::size_t size = kFixedPartSize; size <= whole.size(); ++size) {
    SCOPED_TRACE("cut to " + std::to_string(size));
    const Bytes patch = test::cut(whole, size);
    const Walked want = model_walk(patch);
    PatchReader in_memory;
    in_memory.open(patch.data(), patch.size());
    expect_same(reader_walk(in_memory), want);
    FileReader from_file(patch);
    expect_same(reader_walk(from_file.reader), want);
  }
}

// Patches whose records a chunk's edge splits at every byte, and random
// patches of several chunks, with stray bytes or a cut record at the end,
// each read twice (rewind) as OVPFIX's two passes do.
TEST(PatchReader, RecordsAcrossTheChunksEdges) {
  test::Rng rng{29};
  std::vector<Bytes> patches;
  // The longest record, and a fill record, split by the first chunk's edge
  // at every byte: short records before it (six and seven bytes make any
  // length from 30 on) bring its start to `k` bytes before the edge.
  for (std::size_t k = 1; k <= kMaxRecordSize; ++k) {
    for (const bool fill : {false, true}) {
      if (fill && k > kFillRecordSize) continue;
      Bytes patch = test::make_front(test::front_for(test::make_image(0x1000), 0x1000));
      std::size_t gap = kReadChunkSize - k - patch.size();
      while (gap % 6 != 0) {
        test::add_fill_record(patch, 0x20, 1, 1);
        gap -= 7;
      }
      for (; gap > 0; gap -= 6) test::add_data_record(patch, 0x10, {9});
      if (fill)
        test::add_fill_record(patch, 0x30, 2, 3);
      else
        test::add_data_record(patch, 0x40, Bytes(kMaxDataLength, 5));
      test::add_data_record(patch, 0x50, {6, 7});
      patches.push_back(patch);
    }
  }
  for (int i = 0; i < 6; ++i) patches.push_back(random_patch(rng, 1500 + 97 * i));
  Bytes stray = patches.back();
  stray.insert(stray.end(), {1, 2, 3});  // three stray bytes: a clean end
  patches.push_back(stray);
  Bytes cut_record = patches.back();
  cut_record.push_back(4);  // four: a record cut short
  patches.push_back(cut_record);
  Bytes at_edge = random_patch(rng, 800);
  while (at_edge.size() % kReadChunkSize != 0) at_edge.push_back(0);  // ends just at a chunk's edge
  patches.push_back(at_edge);
  for (const Bytes& patch : patches) {
    SCOPED_TRACE(std::to_string(patch.size()) + " bytes");
    const Walked want = model_walk(model::with_integrity(patch));
    FileReader from_file(model::with_integrity(patch));
    expect_same(reader_walk(from_file.reader), want);
    expect_same(reader_walk(from_file.reader), want);  // again, from the first byte
  }
}

// A failed read is never an end: at the first chunk, inside the records or at
// the last (empty) read.
std::int64_t g_reads = 0, g_fail_at = -1;
std::int64_t failing_read(std::FILE* file, std::int64_t offset, void* out, std::size_t size) {
  if (g_reads++ == g_fail_at) return -1;
  return read_with_stdio(file, offset, out, size);
}

TEST(PatchReader, AFailedReadIsNeverTheEnd) {
  test::Rng rng{31};
  Bytes patch = random_patch(rng, 1200);
  while (patch.size() % kReadChunkSize != 0) patch.push_back(0);
  const auto chunks = static_cast<std::int64_t>(patch.size() / kReadChunkSize);
  for (std::int64_t fail_at = 0; fail_at <= chunks; ++fail_at) {
    SCOPED_TRACE("read " + std::to_string(fail_at) + " fails");
    g_reads = 0;
    g_fail_at = fail_at;
    FileReader from_file(patch, failing_read);
    PatchReader& reader = from_file.reader;
    if (fail_at == 0) {
      EXPECT_FALSE(reader.rewind());
      EXPECT_TRUE(reader.failed());
      continue;
    }
    ASSERT_TRUE(reader.rewind());
    std::uint8_t front[kFixedPartSize];
    ASSERT_EQ(reader.read(front, sizeof front), sizeof front);
    const RecordsEnding ending = walk_records(reader, [](const std::uint8_t*, const std::uint8_t* end) { return end; });
    EXPECT_EQ(ending.how, RecordsEnd::ReadFailed);
    EXPECT_TRUE(reader.failed());
  }
  g_fail_at = -1;
}

// The first chunk is read once for both passes when it holds the whole patch.
TEST(PatchReader, RewindKeepsTheFirstChunk) {
  g_reads = 0;
  g_fail_at = -1;
  test::Rng rng{37};
  const Bytes patch = random_patch(rng, 30);
  FileReader from_file(patch, failing_read);
  expect_same(reader_walk(from_file.reader), model_walk(patch));
  expect_same(reader_walk(from_file.reader), model_walk(patch));
  EXPECT_EQ(g_reads, 1);
}

}  // namespace
}  // namespace ovp
