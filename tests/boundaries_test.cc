// The fast paths against plain models, across the edges of every buffer: the
// creator's 65,280-byte reads and 256 KiB output chunks, the applier's patch
// chunks and its write-back area over the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "programs/ovpfix/applier.h"
#include "programs/ovpmake/creator.h"
#include "programs/ovpmake/scan.h"
#include "tests/model.h"
#include "tests/support.h"

namespace ovp::test {
namespace {

const std::string kMake = OVPMAKE_PATH;
constexpr std::size_t kRead = creator::kScanReadSize;          // the creator's reads
constexpr std::size_t kChunk = applier::kPatchChunkSize;       // the applier's patch reads
constexpr std::size_t kArea = applier::ImageStream::kAreaSize;  // and its area over the image

Bytes records_model(const Bytes& original, const Bytes& modified) { return model::scan_records(original, modified); }

// OVPFIX -q on the image with the patch gives the model's status, output and image.
void expect_fix_as_model(const Bytes& image, const Bytes& patch) {
  TempDir dir;
  const Outcome out = fix(image, patch, dir);
  const model::FixOutcome expected = model::apply(image, patch, false, true);
  EXPECT_EQ(out.status, expected.status);
  EXPECT_EQ(out.out, expected.out);
  EXPECT_TRUE(read_file(dir.path("img")) == expected.image);
}

TEST(CreatorBuffers, SizesAndRunsAroundTheReadEdges) {
  Rng rng{5};
  for (std::size_t size : {kRead - 1, kRead, kRead + 1, 2 * kRead - 3, 2 * kRead, 2 * kRead + 255}) {
    for (std::size_t original_size : {size, size - 200, size + 300, kRead - 2}) {
      SCOPED_TRACE(std::to_string(size) + " / " + std::to_string(original_size));
      const Bytes original = make_image(original_size, 3);
      Bytes modified = make_image(size, 3);
      // Runs that straddle each read edge, and scattered bytes.
      for (std::size_t edge = kRead; edge < size; edge += kRead)
        for (std::size_t i = edge - 6; i < edge + 6 && i < size; ++i) modified[i] ^= 0x81;
      for (int k = 0; k < 300; ++k) modified[4 + rng.below(size - 4)] ^= static_cast<std::uint8_t>(1 + rng.below(255));
      modified[size - 1] ^= 0x10;  // and the last byte

      TempDir dir;
      write_file(dir.path("a"), original);
      write_file(dir.path("b"), modified);
      ASSERT_EQ(run_process(kMake, {"-q", "-1", "a", "-2", "b", "-o", "p"}, dir.root()).status, 0);
      const Bytes patch = read_file(dir.path("p"));
      EXPECT_TRUE(Bytes(patch.begin() + 78, patch.end()) == records_model(original, modified));
    }
  }
}

TEST(CreatorBuffers, RecordsAcrossTheOutputChunks) {
  // Patches of several output chunks, with records of 1 to 6 bytes and their
  // heads falling on every byte around each chunk edge.
  const Bytes original = make_image(700000, 4);
  for (std::size_t step : {2, 3, 5, 7, 11}) {
    SCOPED_TRACE(step);
    Bytes modified = original;
    for (std::size_t i = 4; i < modified.size(); i += step)
      for (std::size_t j = i; j < i + step / 2 + 1 && j < modified.size(); ++j) modified[j] ^= 0x24;
    TempDir dir;
    write_file(dir.path("a"), original);
    write_file(dir.path("b"), modified);
    ASSERT_EQ(run_process(kMake, {"-q", "-1", "a", "-2", "b", "-o", "p"}, dir.root()).status, 0);
    const Bytes patch = read_file(dir.path("p"));
    ASSERT_GT(patch.size(), 2 * creator::kOutputChunk);
    EXPECT_TRUE(Bytes(patch.begin() + 78, patch.end()) == records_model(original, modified));
  }
}

// A patch of `count` random records over an image of `image_size` bytes: runs
// of neighbouring records with small gaps, jumps back and forth, fills, records
// across 64 KiB edges and past the end.
Bytes random_patch(Rng& rng, std::size_t image_size, std::int32_t target, int count, std::size_t lead) {
  Front f = front_for(make_image(image_size, 1), target);
  Bytes patch = make_front(f);
  // A first record of `lead` bytes moves every later one against the patch buffer's edge.
  add_data_record(patch, 10, Bytes(std::max<std::size_t>(1, lead), 0x77));
  std::size_t at = 100;
  for (int i = 0; i < count; ++i) {
    const std::size_t pick = rng.below(10);
    if (pick == 0) at = rng.below(image_size + 1000);           // a jump anywhere, past the end too
    else if (pick == 1) at = (1 + rng.below(image_size / kArea)) * kArea - rng.below(40);  // at a block edge
    else at += rng.below(pick < 6 ? 3 : 300);                   // close by
    if (rng.below(6) == 0) {
      add_fill_record(patch, static_cast<std::int32_t>(at), static_cast<std::uint8_t>(rng.next()),
                      static_cast<std::uint8_t>(rng.below(256)));
    } else {
      Bytes data(1 + rng.below(rng.below(4) == 0 ? 255 : 12));
      for (auto& b : data) b = static_cast<std::uint8_t>(rng.next());
      add_data_record(patch, static_cast<std::int32_t>(at), data);
    }
  }
  return patch;
}

TEST(ApplierBuffers, RecordsAcrossPatchAndImageEdges) {
  Rng rng{21};
  const std::size_t image_size = 5 * kArea + 123;
  const Bytes image = make_image(image_size, 1);
  // Lead records of 1 to 13 bytes shift every record boundary over the patch
  // buffer's edges by one byte each time.
  for (std::size_t lead = 1; lead <= 13; ++lead) {
    for (std::int32_t target : {static_cast<std::int32_t>(image_size), static_cast<std::int32_t>(3 * kArea + 1),
                                static_cast<std::int32_t>(6 * kArea)}) {
      SCOPED_TRACE(std::to_string(lead) + " / " + std::to_string(target));
      const Bytes patch = random_patch(rng, image_size, target, 9000, lead);
      ASSERT_GT(patch.size(), 2 * kChunk);
      expect_fix_as_model(image, patch);
    }
  }
}

TEST(ApplierBuffers, FailuresAfterManyBufferedRecords) {
  // A seek failure and a cut-short record far into a large patch, behind
  // thousands of good records: the image is left exactly as it was.
  Rng rng{33};
  const Bytes image = make_image(3 * kArea, 2);
  Bytes head = random_patch(rng, image.size(), static_cast<std::int32_t>(image.size()), 6000, 1);
  Bytes seek = head, cut = head;
  add_data_record(seek, -1, {1});
  add_data_record(seek, 5, {2});
  add_data_record(cut, 5, Bytes(200, 3));
  cut.resize(cut.size() - 1);
  for (const auto& [patch, message] : {std::pair<Bytes, std::string>{seek, "Seek Failed\n"},
                                       {cut, "Patch File is Truncated\n"}}) {
    SCOPED_TRACE(message);
    TempDir dir;
    const Outcome r = fix(image, patch, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, message);
    EXPECT_TRUE(read_file(dir.path("img")) == image);
  }
}

// The applier's area takes bytes from the records and from a copy of the
// block's file bytes: fixed 16-byte copies while records go up the block, a
// byte-exact put for the rest. Each row is a run of records that crosses
// from one way to the other at an edge of the area, the file's copy or the
// patch buffer.
TEST(ApplierBuffers, CompositionAtTheAreaEdges) {
  const std::size_t image_size = 3 * kArea + 100;
  const Bytes image = make_image(image_size, 4);
  const auto at = [](std::size_t block, std::ptrdiff_t delta) {
    return static_cast<std::int32_t>(static_cast<std::ptrdiff_t>(block * kArea) + delta);
  };
  struct Record {
    std::int32_t offset;
    std::size_t size;  // data bytes, or the repeat count of a fill
    bool fill;
  };
  struct Case {
    const char* what;
    std::int32_t target;
    std::vector<Record> records;
  } cases[] = {
      {"adjacent, then a gap: the file's bytes come in behind bytes already put", 0,
       {{at(1, 10), 5, false}, {at(1, 15), 3, false}, {at(1, 18), 1, false}, {at(1, 40), 2, false},
        {at(1, 41), 16, false}, {at(1, 300), 1, false}}},
      {"a record behind the span's end, inside it", 0,
       {{at(1, 100), 20, false}, {at(1, 130), 4, false}, {at(1, 105), 3, false}, {at(1, 140), 1, false}}},
      {"a record before the span, with a gap up to it", 0,
       {{at(1, 500), 8, false}, {at(1, 510), 8, false}, {at(1, 200), 4, false}, {at(1, 530), 2, false}}},
      {"a record before the span, before the file's copy begins", 0,
       {{at(1, 500), 8, false}, {at(1, 600), 8, false}, {at(1, 100), 4, false}, {at(1, 90), 2, false},
        {at(1, 700), 3, false}}},
      {"records up to the area's last byte, then into the next block", 0,
       {{at(1, -40), 7, false}, {at(1, -20), 19, false}, {at(1, -1), 1, false}, {at(1, 3), 2, false}}},
      {"one record across the block edge, then more in both blocks", 0,
       {{at(2, -100), 1, false}, {at(2, -10), 30, false}, {at(2, 25), 1, false}, {at(2, -5), 2, false}}},
      {"fills short and long among data, a fill of 0 far away", 0,
       {{at(0, 80), 3, true}, {at(0, 90), 200, true}, {at(0, 291), 1, false}, {at(0, 295), 17, true},
        {at(2, 9000), 0, true}, {at(0, 400), 16, true}, {at(0, 420), 2, false}}},
      {"a fill of 0 inside the span and past the end", 0,
       {{at(0, 1000), 4, false}, {at(0, 1002), 0, true}, {at(0, 1010), 1, false},
        {static_cast<std::int32_t>(image_size + 50), 0, true}}},
      {"records past the TargetSize, after a cut", static_cast<std::int32_t>(2 * kArea + 7),
       {{at(2, 0), 4, false}, {at(2, 20), 4, false}, {at(3, 200), 3, false}, {at(3, 204), 1, false}}},
      {"later records win over earlier ones, up and down", 0,
       {{at(0, 2000), 255, false}, {at(0, 2100), 10, false}, {at(0, 2050), 255, false}, {at(0, 2000), 1, false},
        {at(0, 2300), 9, true}, {at(0, 2299), 3, false}}},
  };
  Rng rng{77};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes patch = make_front(front_for(image, c.target ? c.target : static_cast<std::int32_t>(image_size)));
    for (const Record& r : c.records) {
      if (r.fill) {
        add_fill_record(patch, r.offset, static_cast<std::uint8_t>(rng.next()), static_cast<std::uint8_t>(r.size));
      } else {
        Bytes data(r.size);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng.next());
        add_data_record(patch, r.offset, data);
      }
    }
    expect_fix_as_model(image, patch);
  }
}

// Three data records of one length in a row make the walks take the ones that
// follow as a run of that length, until a record of another length, the end
// of the held patch bytes or a record that the area's fast path refuses.
// Each row is a list of runs; every run is `count` records of `length` bytes
// (a fill of `length` where `fill`), from `first` on by `step`. Fills that
// write nothing close each patch, so that the runs stand far from its end,
// where the walks take runs.
TEST(ApplierBuffers, RunsOfOneLength) {
  const std::size_t image_size = 3 * kArea + 100;
  const Bytes image = make_image(image_size, 9);
  struct Run {
    std::int64_t first, step;
    int count;
    std::size_t length;
    bool fill = false;
  };
  struct Case {
    const char* what;
    std::int32_t target;
    std::vector<Run> runs;
  } cases[] = {
      {"one-byte records every other byte, over both block edges and several patch chunks", 0,
       {{4, 2, 40000, 1}}},
      {"one-byte records side by side up to a block's end, then a gap", 0,
       {{static_cast<std::int64_t>(kArea) - 50, 1, 50, 1}, {static_cast<std::int64_t>(kArea) + 20, 3, 30, 1}}},
      {"one-byte records going down, each behind the span", 0, {{9000, -2, 3000, 1}}},
      {"one-byte records that write the same byte again and again", 0, {{700, 0, 200, 1}, {700, 1, 5, 2}}},
      {"runs broken by a fill, a record of another length, and a run again", 0,
       {{100, 2, 10, 1}, {130, 0, 1, 9, true}, {140, 2, 10, 1}, {200, 5, 3, 3}, {300, 2, 8, 1},
        {400, 7, 5, 0, true}, {500, 2, 6, 1}}},
      {"three-byte records overlapping one another, up and down", 0,
       {{2000, 2, 500, 3}, {3500, -1, 400, 3}}},
      {"255-byte records end to end across every block", 0, {{10, 255, 780, 255}}},
      {"sixteen- and seventeen-byte records across the block edge", 0,
       {{static_cast<std::int64_t>(2 * kArea) - 200, 16, 30, 16}, {static_cast<std::int64_t>(kArea) - 200, 17, 30, 17}}},
      {"a run past the TargetSize after a cut, its highest offset in the middle", static_cast<std::int32_t>(kArea),
       {{static_cast<std::int64_t>(kArea) - 30, 40, 20, 4}, {static_cast<std::int64_t>(2 * kArea), -40, 20, 4}}},
      {"a run that reaches 2^31 in its middle", 0, {{100, 2, 10, 1}, {2147483600LL, 8, 12, 1}}},
      {"a run of records at offsets of 2^31 and above", 0, {{100, 2, 10, 1}, {-64, 8, 12, 1}}},
  };
  Rng rng{41};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes patch = make_front(front_for(image, c.target ? c.target : static_cast<std::int32_t>(image_size)));
    for (const Run& run : c.runs) {
      for (int i = 0; i < run.count; ++i) {
        const auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(run.first + i * run.step));
        if (run.fill) {
          add_fill_record(patch, offset, static_cast<std::uint8_t>(rng.next()), static_cast<std::uint8_t>(run.length));
        } else {
          Bytes data(run.length);
          for (auto& b : data) b = static_cast<std::uint8_t>(rng.next());
          add_data_record(patch, offset, data);
        }
      }
    }
    for (int i = 0; i < 50; ++i) add_fill_record(patch, 50, 0xFF, 0);
    expect_fix_as_model(image, patch);
  }
}

TEST(ApplierBuffers, TheFurthestEndOfARunIsReserved) {
  // The first pass takes a run's furthest end from its highest offset, wherever
  // in the run it stands: past a file-size limit, nothing is written.
  const Bytes image = make_image(1000, 5);
  for (int top : {0, 7, 100}) {
    SCOPED_TRACE(top);
    Bytes patch = make_front(front_for(image, 1000));
    for (int i = 0; i < 101; ++i) add_data_record(patch, i == top ? 60000 : 10 + 2 * i, {static_cast<std::uint8_t>(i)});
    for (int i = 0; i < 50; ++i) add_fill_record(patch, 50, 0xFF, 0);
    TempDir dir;
    Outcome r = fix(image, patch, dir, {"-q"}, 60000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Write Failed\n");
    EXPECT_TRUE(read_file(dir.path("img")) == image);
    r = fix(image, patch, dir, {"-q"}, 60001);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(dir.path("img")) == model::apply(image, patch, false, true).image);
  }
}

TEST(ApplierBuffers, PatchesEndingAtAndAroundTheBufferEdge) {
  // The patch's length around multiples of the chunk the patch is read in: a last read of
  // nothing, a last record cut by the edge, one to three stray bytes past it.
  const Bytes image = make_image(kArea, 6);
  for (std::size_t chunks : {1, 2}) {
    for (bool fills : {false, true}) {
      for (std::ptrdiff_t shift = -8; shift <= 8; ++shift) {
        const std::size_t length = chunks * kChunk + static_cast<std::size_t>(shift);
        SCOPED_TRACE(std::to_string(length) + (fills ? " fills" : " data"));
        Bytes patch = make_front(front_for(image, static_cast<std::int32_t>(kArea)));
        for (std::int32_t offset = 64; patch.size() < length; offset = (offset + 3) % static_cast<std::int32_t>(kArea)) {
          if (fills)
            add_fill_record(patch, offset, static_cast<std::uint8_t>(offset), 2);
          else
            add_data_record(patch, offset, {static_cast<std::uint8_t>(offset)});
        }
        patch.resize(length);
        expect_fix_as_model(image, patch);
      }
    }
  }
}

}  // namespace
}  // namespace ovp::test
