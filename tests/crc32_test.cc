#include "common/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/crc32_paths.h"
#include "tests/model.h"
#include "tests/support.h"

namespace ovp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes from the tests' one random generator.
Bytes random_bytes(std::size_t size, std::uint32_t seed) {
  test::Rng rng{seed};
  Bytes b(size);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng.next() >> 24);
  return b;
}

// Every path this processor runs (the folding ones where it has carry-less
// multiplication, and the table path always), and crc32 itself.
std::vector<Crc32Path> paths_and_crc32() {
  std::vector<Crc32Path> paths = crc32_paths();
  paths.push_back({"crc32", crc32});
  return paths;
}

TEST(Crc32, TakesTheFastestPathAndEndsWithTheTable) {
  const std::vector<Crc32Path> paths = crc32_paths();
  ASSERT_FALSE(paths.empty());
  EXPECT_STREQ(paths.back().name, "table");
  const Bytes b = random_bytes(1000, 7);
  EXPECT_EQ(crc32(0, b.data(), b.size()), paths.front().crc32(0, b.data(), b.size()));
}

TEST(Crc32, CheckValueAndEmptyInput) {
  for (const Crc32Path& path : paths_and_crc32()) {
    SCOPED_TRACE(path.name);
    EXPECT_EQ(path.crc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(path.crc32(0, "", 0), 0u);
    EXPECT_EQ(path.crc32(0, nullptr, 0), 0u);
    EXPECT_EQ(path.crc32(0xCBF43926u, nullptr, 0), 0xCBF43926u) << "no bytes leave a CRC as it is";
    const std::uint8_t ones[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::uint8_t zeros[32] = {};
    EXPECT_EQ(path.crc32(0, ones, sizeof ones), 0xFF6CAB0Bu);
    EXPECT_EQ(path.crc32(0, zeros, sizeof zeros), 0x190A55ADu);
  }
}

// Every length from 0 to 300 at every start modulo 16 (the folding paths
// start at 64 and 256 bytes and take 16-byte blocks, the table path 16-byte
// steps, each with a tail), and a few large sizes.
TEST(Crc32, MatchesTheBitwiseCrcAtEveryLengthAndAlignment) {
  const Bytes b = random_bytes((1u << 20) + 64, 11);
  for (const Crc32Path& path : paths_and_crc32()) {
    SCOPED_TRACE(path.name);
    for (std::size_t shift = 0; shift < 16; ++shift)
      for (std::size_t size = 0; size <= 300; ++size)
        ASSERT_EQ(path.crc32(0, &b[shift], size), model::plain_crc32(&b[shift], size))
            << "size " << size << ", start " << shift;
    for (const std::size_t size : {std::size_t{1000}, std::size_t{4096}, std::size_t{65536},
                                   std::size_t{65536 + 77}, (std::size_t{1} << 20) + 5})
      for (const std::size_t shift : {std::size_t{0}, std::size_t{3}})
        ASSERT_EQ(path.crc32(0, &b[shift], size), model::plain_crc32(&b[shift], size))
            << "size " << size << ", start " << shift;
  }
}

// Split anywhere, and each part on any path: the CRC of the whole.
TEST(Crc32, ComposesAtEverySplitAcrossPaths) {
  const Bytes b = random_bytes(700, 13);
  const std::uint32_t whole = model::plain_crc32(b.data(), b.size());
  for (const Crc32Path& first : paths_and_crc32())
    for (const Crc32Path& second : paths_and_crc32()) {
      SCOPED_TRACE(std::string(first.name) + " then " + second.name);
      for (std::size_t split = 0; split <= b.size(); ++split)
        ASSERT_EQ(second.crc32(first.crc32(0, b.data(), split), b.data() + split, b.size() - split), whole)
            << "split at " << split;
    }
  // Many small pieces, as a reader taking a stream in uneven blocks.
  std::uint32_t c = 0;
  for (std::size_t at = 0, piece = 1; at < b.size(); at += piece, piece = piece * 3 % 97 + 1)
    c = crc32(c, b.data() + at, std::min(piece, b.size() - at));
  EXPECT_EQ(c, whole);
}

}  // namespace
}  // namespace ovp
