// The BPS writer, held to the tests' own decoder (bps_decoder.h): every
// patch must turn its source into its target exactly, with all three CRCs
// right, and stay within the size its case allows, so that an encoder that
// falls back to literals where a copy was there to find is caught too.
#include "formats/bps/writer.h"
#include "formats/patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/bps_decoder.h"
#include "tests/support.h"

namespace ovp::test {
namespace {

ovp::Bytes view(const Bytes& bytes) { return ovp::Bytes{bytes.data(), bytes.size()}; }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes slice(const Bytes& bytes, std::size_t begin, std::size_t end) {
  return Bytes(bytes.begin() + begin, bytes.begin() + end);
}

Bytes repeat(const Bytes& part, std::size_t times) {
  Bytes all;
  for (std::size_t k = 0; k < times; ++k) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::size_t number_size(std::uint64_t value) {
  std::vector<std::uint8_t> bytes;
  ovp::bps::append_number(bytes, value);
  return bytes.size();
}

// The bytes of a patch that holds no action.
std::size_t frame_size(std::size_t source, std::size_t target, std::size_t metadata) {
  return 4 + number_size(source) + number_size(target) + number_size(metadata) + metadata + 12;
}

// Writes the patch, decodes it with the tests' decoder and applies it with
// the library's BPS reader, and checks both results.
std::vector<std::uint8_t> expect_round_trip(const Bytes& source, const Bytes& target,
                                            const std::string& metadata = "",
                                            ovp::bps::Parse parse = ovp::bps::Parse::Optimal) {
  const std::vector<std::uint8_t> patch = ovp::bps::write_bps(view(source), view(target), metadata, parse);
  const bps_model::Decoded decoded = bps_model::decode_bps(patch, source);
  EXPECT_TRUE(decoded.ok()) << decoded.error;
  EXPECT_TRUE(decoded.target == target) << "the decoded target differs";
  EXPECT_EQ(decoded.metadata, metadata);

  const ovp::PatchFormat& reader = *ovp::patch_format("BPS");
  const ovp::Bytes patch_view{patch.data(), patch.size()};
  const ovp::PatchFacts facts = reader.read(patch_view);
  EXPECT_TRUE(facts.problem.ok()) << "the reader refuses the patch";
  EXPECT_EQ(facts.description, metadata);
  if (facts.problem.ok()) {
    std::vector<std::uint8_t> applied;
    EXPECT_TRUE(reader.apply(facts, patch_view, view(source), applied).ok()) << "the reader's apply fails";
    EXPECT_TRUE(applied == target) << "the reader's target differs";
  }
  return patch;
}

TEST(BpsNumber, EncodesEachValueOnceLeastSignificantFirst) {
  struct Case {
    std::uint64_t value;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {0, {0x80}},
      {1, {0x81}},
      {127, {0xFF}},                                  // the largest of one byte
      {128, {0x00, 0x80}},                            // the continuation adds one at its level
      {129, {0x01, 0x80}},
      {16511, {0x7F, 0xFF}},                          // the largest of two bytes
      {16512, {0x00, 0x00, 0x80}},                    // the smallest of three
      {2113663, {0x7F, 0x7F, 0xFF}},
      {0xFFFFFFFF, {0x7F, 0x7E, 0x7E, 0x7E, 0x8E}},
      {UINT64_MAX, {0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = {0x55};  // appended after what is there
    ovp::bps::append_number(bytes, c.value);
    std::vector<std::uint8_t> expected = {0x55};
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(bytes, expected) << c.value;
  }
}

// The tests' decoder must itself read the format right and refuse what is
// wrong, or the round trips below prove nothing.
TEST(BpsTestDecoder, ReadsTheWorkedExampleAndRefusesDamage) {
  const Bytes source = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  const std::string expected = "abcXYZXYZXYefghab";
  const std::vector<std::uint8_t> patch = {
      0x42, 0x50, 0x53, 0x31, 0x88, 0x91, 0x80, 0x88, 0x89, 0x58, 0x59, 0x5A, 0x93, 0x86, 0x8E,
      0x88, 0x86, 0x91, 0x50, 0x2A, 0xEF, 0xAE, 0x79, 0xBD, 0xA5, 0xBD, 0xB7, 0xCD, 0x43, 0xAA};
  const bps_model::Decoded decoded = bps_model::decode_bps(patch, source);
  ASSERT_TRUE(decoded.ok()) << decoded.error;
  EXPECT_EQ(std::string(decoded.target.begin(), decoded.target.end()), expected);
  EXPECT_EQ(decoded.actions, 5u);

  for (std::size_t size = 0; size < patch.size(); ++size) {
    EXPECT_FALSE(bps_model::decode_bps(cut(patch, size), source).ok()) << "cut to " << size;
  }
  for (std::size_t at = 0; at < patch.size(); ++at) {
    EXPECT_FALSE(bps_model::decode_bps(with_byte(patch, at, patch[at] ^ 0x10), source).ok()) << "byte " << at;
  }
  EXPECT_EQ(bps_model::decode_bps(patch, with_byte(source, 7, 'x')).error, "source CRC");
  EXPECT_EQ(bps_model::decode_bps(patch, cut(source, 7)).error, "source size");
}

struct Case {
  const char* name;
  Bytes source;
  Bytes target;
  std::size_t most;  // the largest patch allowed beyond its frame
};

// The shapes: empty, equal, all different, grown, shrunk, moved, repeated,
// self-copies, one byte, and the adversarial ones.
std::vector<Case> shapes() {
  const Bytes a = lcg_bytes(65536, 1);
  const Bytes b = lcg_bytes(65536, 2);
  const Bytes block = lcg_bytes(4096, 3);
  const Bytes word = lcg_bytes(1000, 4);
  Bytes scattered = a;
  for (std::size_t at = 100; at < scattered.size(); at += 1297) scattered[at] ^= 0x5A;

  return {
      // Nothing to nothing: the frame alone.
      {"empty to empty", {}, {}, 0},
      // Nothing to something: the literal only.
      {"empty to one byte", {}, {0x42}, 2},
      {"one byte to nothing", {0x42}, {}, 0},
      {"one byte, changed", {0x42}, {0x43}, 2},
      {"one byte, the same", {0x42}, {0x42}, 1},
      // A shorter target than one hashed string, taken from the source's middle.
      {"five bytes from the middle", a, slice(a, 30000, 30005), 7},
      {"equal", a, a, 3},
      // Nothing in common: the literals and no more than a few bytes besides.
      {"all different", a, b, b.size() + 3},
      {"grown by a block at the end", a, concat({a, block}), block.size() + 6},
      {"shrunk to its first half", a, slice(a, 0, 32768), 3},
      {"shrunk to its last half", a, slice(a, 32768, 65536), 6},
      // Two copies and no literal.
      {"a block moved to the end", a,
       concat({slice(a, 0, 20000), slice(a, 24096, 65536), slice(a, 20000, 24096)}), 16},
      // The rest of the image shifted by the insertion: one SourceCopy after it.
      {"a block inserted in the middle", a, concat({slice(a, 0, 16384), block, slice(a, 16384, 65536)}),
       block.size() + 12},
      {"a block deleted", a, concat({slice(a, 0, 16384), slice(a, 20480, 65536)}), 10},
      {"one byte changed at the end", a, with_byte(a, a.size() - 1, a.back() ^ 1), 6},
      {"a byte changed every 1297", a, scattered, 51 * 6},
      // A run of one byte and a run of another: a literal each, then copies of the output.
      {"repeated runs", {}, concat({Bytes(10000, 'x'), Bytes(5000, 'y')}), 14},
      // Nothing from the source: the word once, then a copy of the output over itself.
      {"a target of copies of itself", b, repeat(word, 20), word.size() + 8},
      {"the source twice", a, concat({a, a}), 12},
      // Shapes that share almost nothing: no more than the literals and a few bytes.
      {"each byte pair swapped", a, pair_swap(a), a.size() + 3},
      {"a source of one byte repeated", Bytes(65536, 0x5A), b, b.size() + 16},
      // One literal, then the output copied over itself.
      {"a target of one byte repeated", a, Bytes(65536, 0x5A), 8},
      // After a long run of literals the search steps over positions; what
      // follows must still be found, in the source and in those literals.
      {"the source after a long run of literals", a, concat({b, slice(a, 1001, 3001)}), b.size() + 12},
      {"literals repeated after a long run", a, concat({b, slice(b, 40001, 44001)}), b.size() + 12},
  };
}

TEST(BpsWriter, RoundTripsTheTableOfCases) {
  for (const Case& c : shapes()) {
    SCOPED_TRACE(c.name);
    for (const ovp::bps::Parse parse : {ovp::bps::Parse::Optimal, ovp::bps::Parse::Lazy}) {
      const std::vector<std::uint8_t> patch = expect_round_trip(c.source, c.target, "", parse);
      EXPECT_LE(patch.size(), frame_size(c.source.size(), c.target.size(), 0) + c.most);
    }
  }
}
TEST(BpsWriter, RecordsTheMetadataAsGivenAndTheSizes) {
  const Bytes source = lcg_bytes(3000, 5);
  const Bytes target = with_byte(source, 1500, 0);
  const std::string metadata("<patch>\0\xff", 9);
  const std::vector<std::uint8_t> patch = expect_round_trip(source, target, metadata);
  std::vector<std::uint8_t> front = {'B', 'P', 'S', '1'};
  ovp::bps::append_number(front, source.size());
  ovp::bps::append_number(front, target.size());
  ovp::bps::append_number(front, metadata.size());
  front.insert(front.end(), metadata.begin(), metadata.end());
  ASSERT_GE(patch.size(), front.size() + 12);
  EXPECT_TRUE(std::equal(front.begin(), front.end(), patch.begin()));
}

TEST(BpsWriter, GivesTheSameBytesForTheSameImages) {
  const Bytes source = lcg_bytes(50000, 6);
  Bytes target = concat({slice(source, 9000, 50000), lcg_bytes(777, 7), slice(source, 0, 9000)});
  EXPECT_EQ(ovp::bps::write_bps(view(source), view(target), "x"), ovp::bps::write_bps(view(source), view(target), "x"));
}

// Random edits of random images: inserted, deleted, replaced and copied
// pieces, of the source and of the target made so far.
std::pair<Bytes, Bytes> random_pair(std::uint32_t seed) {
  Rng rng{seed};
  const std::size_t size = rng.below(seed % 10 == 0 ? 64 : 20000);
  Bytes source = lcg_bytes(size, seed);
  if (seed % 3 == 0) {  // runs of few values, which the hash chains meet often
    for (std::uint8_t& byte : source) byte &= 0x03;
  }
  Bytes target;
  std::size_t at = 0;
  while (target.size() < size + 2000 && rng.below(40) != 0) {
    const std::size_t length = 1 + rng.below(300);
    switch (rng.below(5)) {
      case 0:  // the source here, as it is
        target.insert(target.end(), source.begin() + std::min(at, size), source.begin() + std::min(at + length, size));
        break;
      case 1: {  // new bytes
        const Bytes fresh = lcg_bytes(length, rng.next());
        target.insert(target.end(), fresh.begin(), fresh.end());
        break;
      }
      case 2:  // the source skipped
        break;
      case 3: {  // the source from elsewhere
        const std::size_t from = size == 0 ? 0 : rng.below(size);
        target.insert(target.end(), source.begin() + from, source.begin() + std::min(from + length, size));
        break;
      }
      default: {  // the target from earlier, overlapping what it makes
        if (target.empty()) break;
        const std::size_t from = rng.below(target.size());
        for (std::size_t k = 0; k < length; ++k) {
          const std::uint8_t byte = target[from + k];
          target.push_back(byte);
        }
      }
    }
    at += length;
  }
  return {source, target};
}

constexpr std::uint32_t kRandomPairs = 150;

TEST(BpsWriter, RoundTripsSeededRandomPairs) {
  for (std::uint32_t seed = 1; seed <= kRandomPairs; ++seed) {
    SCOPED_TRACE(seed);
    const auto [source, target] = random_pair(seed);
    const std::size_t size = source.size();
    for (const ovp::bps::Parse parse : {ovp::bps::Parse::Optimal, ovp::bps::Parse::Lazy}) {
      const std::vector<std::uint8_t> patch = expect_round_trip(source, target, "", parse);
      // Never more than the target as literals.
      EXPECT_LE(patch.size(), frame_size(size, target.size(), 0) + number_size(target.size() * 4) + target.size());
    }
  }
}

TEST(BpsWriter, RoundTripsTheCorpusBothWays) {
  const std::filesystem::path corpus = CORPUS_DIR;
  if (!std::filesystem::exists(corpus / "gbemu-old.z64")) GTEST_SKIP() << "no corpus beside the project";
  for (const char* name : {"tile", "gbemu", "snesemu"}) {
    SCOPED_TRACE(name);
    const Bytes old_image = read_file((corpus / (std::string(name) + "-old.z64")).string());
    const Bytes new_image = read_file((corpus / (std::string(name) + "-new.z64")).string());
    expect_round_trip(old_image, new_image, name);
    expect_round_trip(new_image, old_image, name);
    expect_round_trip(old_image, pair_swap(new_image));
  }
}

// Through a long stretch of random bytes changed every few bytes, where no
// walk of the source's chains finds more than the diagonal, the search
// stops passing other strings' entries; a block moved from far away after
// it must still be found, at about the price of its copy.
TEST(BpsWriter, FindsAMovedBlockAfterAStretchOfDenseChanges) {
  const std::size_t size = std::size_t{2} << 20, dense = size - (std::size_t{256} << 10);
  const Bytes source = lcg_bytes(size, 7);
  Bytes changed = source;
  std::uint32_t x = 1;
  for (std::size_t at = 64; at < dense;) {
    x = x * 1103515245u + 12345u;
    const std::size_t run = 1 + (x >> 16) % 16, gap = 1 + (x >> 8) % 40;
    for (std::size_t i = at; i < std::min(at + run, dense); ++i) changed[i] = static_cast<std::uint8_t>(~changed[i]);
    at += run + gap;
  }
  const Bytes alone = slice(changed, 0, dense);
  const Bytes target = concat({alone, slice(source, 100003, 100003 + (size - dense))});
  const std::vector<std::uint8_t> patch = expect_round_trip(source, target);
  const std::vector<std::uint8_t> without = ovp::bps::write_bps(view(source), view(alone), "");
  EXPECT_LE(patch.size(), without.size() + 16) << "the moved block is not found";
  EXPECT_LE(patch.size(), ovp::bps::write_bps(view(source), view(target), "", ovp::bps::Parse::Lazy).size());
}

// The optimal parse never writes more than the lazy parse, on every shape,
// every seeded pair and the corpus both ways.
TEST(BpsWriter, TheOptimalParseNeverWritesMoreThanTheLazyOne) {
  const auto expect_no_larger = [](const Bytes& source, const Bytes& target) {
    EXPECT_LE(ovp::bps::write_bps(view(source), view(target), "", ovp::bps::Parse::Optimal).size(),
              ovp::bps::write_bps(view(source), view(target), "", ovp::bps::Parse::Lazy).size());
  };
  for (const Case& c : shapes()) {
    SCOPED_TRACE(c.name);
    expect_no_larger(c.source, c.target);
  }
  for (std::uint32_t seed = 1; seed <= kRandomPairs; ++seed) {
    SCOPED_TRACE(seed);
    const auto [source, target] = random_pair(seed);
    expect_no_larger(source, target);
  }
  const std::filesystem::path corpus = CORPUS_DIR;
  if (!std::filesystem::exists(corpus / "gbemu-old.z64")) return;
  for (const char* name : {"tile", "gbemu", "snesemu"}) {
    SCOPED_TRACE(name);
    const Bytes old_image = read_file((corpus / (std::string(name) + "-old.z64")).string());
    const Bytes new_image = read_file((corpus / (std::string(name) + "-new.z64")).string());
    expect_no_larger(old_image, new_image);
    expect_no_larger(new_image, old_image);
  }
}

}  // namespace
}  // namespace ovp::test
