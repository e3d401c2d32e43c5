// Each speed-up of the apply path held equal to its plain reference, on tables
// of record chains and on random ones: the runs of one length (walk against
// walk_plain), the walker kept in locals (walk_in_locals against walk), the
// image's 16-byte copy cursor (write_records against PlainWriter) and the
// skewed layout of the image's buffers (against the plain one).
#include "programs/ovpfix/walk.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support.h"

namespace ovp::applier {
namespace {

using test::Bytes;
using test::Rng;

constexpr std::size_t kArea = ImageStream::kAreaSize;

// A chain of records: `count` records of `length` data bytes (a fill of
// `length` where `fill`), from `first` on by `step`.
struct Run {
  std::int64_t first, step;
  int count;
  std::size_t length;
  bool fill = false;
};

Bytes chain_of(const std::vector<Run>& runs, Rng& rng) {
  Bytes chain;
  for (const Run& run : runs) {
    for (int i = 0; i < run.count; ++i) {
      const auto offset = static_cast<std::int32_t>(run.first + i * run.step);
      if (run.fill) {
        test::add_fill_record(chain, offset, static_cast<std::uint8_t>(rng.next()), static_cast<std::uint8_t>(run.length));
      } else {
        Bytes data(run.length);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng.next());
        test::add_data_record(chain, offset, data);
      }
    }
  }
  return chain;
}

// Records of lengths that repeat often (so that runs form and break), at
// offsets close by, far away and at the area's edges, below `limit`.
Bytes random_chain(Rng& rng, int count, std::int64_t limit) {
  Bytes chain;
  std::size_t length = 1;
  std::int64_t at = 100;
  for (int i = 0; i < count; ++i) {
    const std::size_t pick = rng.below(10);
    if (pick == 0) at = static_cast<std::int64_t>(rng.below(static_cast<std::size_t>(limit)));
    else if (pick == 1) at = static_cast<std::int64_t>((1 + rng.below(3)) * kArea) - static_cast<std::int64_t>(rng.below(40));
    else at += static_cast<std::int64_t>(rng.below(pick < 6 ? 4 : 300)) - (pick == 9 ? 200 : 0);
    if (at < 0 || at + 256 > limit) at = 50;
    if (rng.below(4) == 0) length = rng.below(3) == 0 ? 1 + rng.below(255) : 1 + rng.below(20);
    if (rng.below(12) == 0) {
      test::add_fill_record(chain, static_cast<std::int32_t>(at), static_cast<std::uint8_t>(rng.next()),
                            static_cast<std::uint8_t>(rng.below(256)));
    } else {
      Bytes data(length);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng.next());
      test::add_data_record(chain, static_cast<std::int32_t>(at), data);
    }
  }
  return chain;
}

// The chains every test walks: the table, each also cut inside its last
// record, and random ones. Offsets stay below kLimit.
constexpr std::int64_t kLimit = 3 * kArea + 100;

std::vector<std::pair<std::string, Bytes>> chains() {
  Rng rng{17};
  std::vector<std::pair<std::string, Bytes>> out;
  const std::pair<const char*, std::vector<Run>> table[] = {
      {"one-byte records every other byte, over the block edges", {{4, 2, 40000, 1}}},
      {"one-byte records side by side to a block's end, then a gap",
       {{static_cast<std::int64_t>(kArea) - 50, 1, 50, 1}, {static_cast<std::int64_t>(kArea) + 20, 3, 30, 1}}},
      {"one-byte records going down", {{9000, -2, 3000, 1}}},
      {"one byte written again and again", {{700, 0, 200, 1}, {700, 1, 5, 2}}},
      {"runs broken by a fill, another length, and a run again",
       {{100, 2, 10, 1}, {130, 0, 1, 9, true}, {140, 2, 10, 1}, {200, 5, 3, 3}, {300, 2, 8, 1},
        {400, 7, 5, 0, true}, {500, 2, 6, 1}}},
      {"three-byte records overlapping, up and down", {{2000, 2, 500, 3}, {3500, -1, 400, 3}}},
      {"255-byte records end to end over every block", {{10, 255, 780, 255}}},
      {"16- and 17-byte records over the block edges",
       {{static_cast<std::int64_t>(2 * kArea) - 200, 16, 30, 16}, {static_cast<std::int64_t>(kArea) - 200, 17, 30, 17}}},
      {"a run whose highest offset stands in its middle",
       {{static_cast<std::int64_t>(kArea) - 30, 40, 20, 4}, {static_cast<std::int64_t>(2 * kArea), -40, 20, 4}}},
      {"fills only, of every count", {{60, 300, 256, 0, true}}},
      {"lengths that change every record", {{10, 300, 1, 5}, {400, 300, 1, 6}, {800, 300, 1, 5}, {1200, 300, 1, 6}}},
  };
  for (const auto& [what, runs] : table) {
    Bytes chain = chain_of(runs, rng);
    out.emplace_back(what, chain);
    chain.pop_back();  // the last record cut short
    out.emplace_back(std::string(what) + ", cut", chain);
  }
  for (int i = 0; i < 20; ++i) out.emplace_back("random " + std::to_string(i), random_chain(rng, 3000, kLimit));
  return out;
}

// The chain with room behind it: a data record's bytes are read 16 at a time.
Bytes padded(Bytes chain) {
  chain.resize(chain.size() + ImageStream::kSlack, 0xEE);
  return chain;
}

TEST(Walks, RunsOfOneLengthSurveyAsThePlainWalk) {
  for (const auto& [what, chain] : chains()) {
    SCOPED_TRACE(what);
    const Bytes bytes = padded(chain);
    const std::uint8_t* const p = bytes.data();
    const std::uint8_t* const end = p + chain.size();
    Survey fast, plain, locals;
    const std::uint8_t* const q = walk(p, end, fast);
    EXPECT_EQ(walk_plain(p, end, plain), q);
    EXPECT_EQ(walk_in_locals(p, end, locals), q);
    EXPECT_EQ(fast.offsets, plain.offsets);
    EXPECT_EQ(fast.reach, plain.reach);
    EXPECT_EQ(locals.offsets, plain.offsets);
    EXPECT_EQ(locals.reach, plain.reach);
  }
}

TEST(Walks, AnOffsetOf2To31InARunIsSeen) {
  Rng rng{3};
  const Bytes chain = chain_of({{100, 2, 10, 1}, {2147483600LL, 8, 12, 1}, {-64, 8, 12, 1}, {50, 2, 40, 1}}, rng);
  const Bytes bytes = padded(chain);
  Survey fast, plain;
  walk(bytes.data(), bytes.data() + chain.size(), fast);
  walk_plain(bytes.data(), bytes.data() + chain.size(), plain);
  EXPECT_LT(plain.offsets, 0);
  EXPECT_EQ(fast.offsets, plain.offsets);
  EXPECT_EQ(fast.reach, plain.reach);
}

// An image stream on a copy of `image` in `dir`, named `name`.
std::unique_ptr<ImageStream> open_copy(const test::TempDir& dir, const std::string& name, const Bytes& image,
                                       ImageStream::Layout layout) {
  test::write_file(dir.path(name), image);
  auto stream = std::make_unique<ImageStream>();
  EXPECT_TRUE(stream->open(dir.path(name).c_str(), layout));
  return stream;
}

TEST(Walks, TheCursorAndBothLayoutsWriteAsPlainPuts) {
  const Bytes image = test::make_image(2 * kArea + 300, 5);
  for (const auto& [what, chain] : chains()) {
    SCOPED_TRACE(what);
    const Bytes bytes = padded(chain);
    const std::uint8_t* const p = bytes.data();
    const std::uint8_t* const end = p + chain.size();
    test::TempDir dir;
    // The reference: every record through ImageStream::put, plain layout.
    auto reference = open_copy(dir, "plain", image, ImageStream::Layout::Plain);
    PlainWriter plain{*reference};
    const std::uint8_t* const q = walk_plain(p, end, plain);
    EXPECT_TRUE(plain.ok);
    EXPECT_TRUE(reference->close());
    const Bytes want = test::read_file(dir.path("plain"));
    for (const auto layout : {ImageStream::Layout::Skewed, ImageStream::Layout::Plain}) {
      SCOPED_TRACE(layout == ImageStream::Layout::Skewed ? "skewed" : "plain layout");
      auto fast = open_copy(dir, "fast", image, layout);
      EXPECT_EQ(write_records(*fast, p, end), q);
      EXPECT_TRUE(fast->close());
      EXPECT_TRUE(test::read_file(dir.path("fast")) == want);
    }
  }
}

TEST(Walks, TheCursorInChunksAsThePatchBufferHandsThemOut) {
  // The applier hands the cursor back to the image at every buffer's end:
  // a chain walked in pieces writes what it does whole.
  const Bytes image = test::make_image(kArea + 999, 6);
  Rng rng{8};
  const Bytes chain = random_chain(rng, 4000, static_cast<std::int64_t>(kArea + 900));
  const Bytes bytes = padded(chain);
  test::TempDir dir;
  auto whole = open_copy(dir, "whole", image, ImageStream::Layout::Skewed);
  write_records(*whole, bytes.data(), bytes.data() + chain.size());
  EXPECT_TRUE(whole->close());
  auto pieces = open_copy(dir, "pieces", image, ImageStream::Layout::Skewed);
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = bytes.data() + chain.size();
  while (p < end) {
    const std::uint8_t* const q = write_records(*pieces, p, std::min(end, p + kWalkStep + rng.below(3000)));
    ASSERT_GT(q, p);
    p = q;
  }
  EXPECT_TRUE(pieces->close());
  EXPECT_TRUE(test::read_file(dir.path("pieces")) == test::read_file(dir.path("whole")));
}

}  // namespace
}  // namespace ovp::applier
