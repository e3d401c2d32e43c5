#include "formats/ups/ups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/minimal_decoders.h"
#include "tests/format_run.h"
#include "tests/patch_bytes.h"
#include "tests/support.h"

namespace ovp {
namespace {

using test::PatchBytes;

const PatchFormat& kUps = patch_format(Format::Ups);

using test::Applied;
using test::bytes_of;
using test::view;

// A worked example, checked by hand: "abcdefgh" and "abXdefghIJ", one hunk inside
// both files and one past the end of A.
const PatchBytes kExample = {0x55, 0x50, 0x53, 0x31, 0x88, 0x8A, 0x82, 0x3B, 0x00, 0x84, 0x49, 0x4A, 0x00,
                             0x50, 0x2A, 0xEF, 0xAE, 0x7B, 0x3B, 0xCC, 0x4F, 0x98, 0xE8, 0x14, 0x75};
const std::string kA = "abcdefgh";
const std::string kB = "abXdefghIJ";

// A UPS patch of A and B, made the way the format describes.
using test::ups_patch;

// A UPS patch of the given sizes and hunk bytes, with A's and B's CRCs as given.
PatchBytes make_ups(std::uint64_t a_size, std::uint64_t b_size, const PatchBytes& hunks, std::uint32_t a_crc,
                    std::uint32_t b_crc) {
  PatchBytes out = bytes_of("UPS1");
  test::put_number(out, a_size);
  test::put_number(out, b_size);
  out.insert(out.end(), hunks.begin(), hunks.end());
  test::put_footer(out, a_crc, b_crc);
  return out;
}

Applied run(const PatchBytes& patch, const PatchBytes& image) { return test::run(kUps, patch, image); }

TEST(UpsRead, TheWorkedExampleBothWays) {
  const PatchFacts f = kUps.read(view(kExample));
  ASSERT_TRUE(f.problem.ok());
  EXPECT_EQ(f.format, Format::Ups);
  EXPECT_TRUE(f.has_source_size && f.has_target_size && f.has_source_crc && f.has_target_crc);
  EXPECT_EQ(f.source_size, 8u);
  EXPECT_EQ(f.target_size, 10u);
  EXPECT_EQ(f.source_crc, 0xAEEF2A50u);
  EXPECT_EQ(f.target_crc, 0x4FCC3B7Bu);
  EXPECT_TRUE(f.has_patch_crc);
  EXPECT_EQ(f.patch_crc_stored, 0x7514E898u);
  EXPECT_EQ(f.patch_crc_computed, 0x7514E898u);
  EXPECT_EQ(f.pieces, 2u);
  EXPECT_TRUE(f.reversible);
  EXPECT_TRUE(f.identifies_source);
  EXPECT_EQ(ups_patch(bytes_of(kA), bytes_of(kB)), kExample) << "the tests' writer agrees";

  const Applied forward = run(kExample, bytes_of(kA));
  EXPECT_TRUE(forward.problem.ok());
  EXPECT_EQ(forward.out, bytes_of(kB));
  const Applied backward = run(kExample, bytes_of(kB));
  EXPECT_TRUE(backward.problem.ok());
  EXPECT_EQ(backward.out, bytes_of(kA));
}

TEST(UpsFits, EitherSideFitsAndNothingElse) {
  const PatchFacts f = kUps.read(view(kExample));
  struct Case {
    std::string image;
    Reason reason;
  } cases[] = {
      {kA, Reason::None},
      {kB, Reason::None},                    // applied backward, it gives A
      {"abcdefgX", Reason::SourceChecksum},  // A's size, another CRC
      {"abXdefghIX", Reason::SourceChecksum},  // B's size, another CRC
      {"abcdefghi", Reason::SourceSize},     // neither size
      {"", Reason::SourceSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const PatchBytes image = bytes_of(c.image);
    EXPECT_EQ(kUps.fits(f, view(kExample), view(image)).reason, c.reason);
    PatchBytes out;
    EXPECT_EQ(kUps.apply(f, view(kExample), view(image), out).reason, c.reason);
  }
}

TEST(UpsRead, EveryCutIsRefused) {
  for (std::size_t n = 0; n < kExample.size(); ++n) {
    SCOPED_TRACE(n);
    const PatchBytes cut = test::cut(kExample, n);
    const PatchFacts f = kUps.read(view(cut));
    EXPECT_EQ(f.problem.reason, n < ups::kMinSize ? Reason::Truncated : Reason::PatchChecksum);
    for (const std::string& image : {kA, kB}) {
      PatchBytes out{1};
      EXPECT_FALSE(kUps.apply(f, view(cut), view(bytes_of(image)), out).ok());
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST(UpsRead, EveryFlippedBitIsRefused) {
  for (std::size_t i = 0; i < kExample.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE(i * 8 + bit);
      const PatchBytes damaged = test::with_byte(kExample, i, kExample[i] ^ (1 << bit));
      EXPECT_EQ(kUps.read(view(damaged)).problem.reason,
                i < ups::kSignatureSize ? Reason::Malformed : Reason::PatchChecksum);
      // With the patch CRC made right again: refused, or the same file.
      PatchBytes resealed = damaged;
      test::reseal(resealed);
      if (i < ups::kSignatureSize || i + 4 >= kExample.size()) continue;
      for (const std::string& image : {kA, kB}) {
        const Applied r = run(resealed, bytes_of(image));
        const minimal::Result m = minimal::ups(resealed, bytes_of(image));
        EXPECT_EQ(r.problem.ok(), m.ok);
        if (r.problem.ok()) {
          EXPECT_EQ(r.out, m.out);
          EXPECT_EQ(r.out, bytes_of(image == kA ? kB : kA));
        }
      }
    }
  }
}

// Patches whose CRC is right and whose hunks are not. A is 4 bytes, B 6.
TEST(UpsRead, TableOfHunksAgainstTheSizes) {
  const PatchBytes a = bytes_of("wxyz"), b = bytes_of("wXyz12");
  struct Case {
    const char* what;
    PatchBytes hunks;
    Reason reason;   // of the patch alone
    Reason applied;  // of applying it to either side
    std::uint64_t a_size = 4, b_size = 6;
  } cases[] = {
      {"the hunks of A and B, the last 00 one past the larger size", {0x81, 0x20, 0x00, 0x81, 0x31, 0x32, 0x00},
       Reason::None, Reason::None},
      {"a hunk after the 00 that stood one past the larger size",
       {0x81, 0x20, 0x00, 0x81, 0x31, 0x32, 0x00, 0x80, 0x00}, Reason::Malformed, Reason::Malformed},
      {"a skip to the larger size exactly, then its 00 (whole, but not these files)", {0x86, 0x00}, Reason::None,
       Reason::TargetChecksum},
      {"a skip past the larger size", {0x87, 0x00}, Reason::Malformed, Reason::Malformed},
      {"an XOR byte at the larger size", {0x81, 0x20, 0x00, 0x81, 0x31, 0x32, 0x33, 0x00}, Reason::Malformed,
       Reason::Malformed},
      {"a hunk without its 00", {0x81, 0x20}, Reason::Truncated, Reason::Truncated},
      {"a skip cut by the footer", {0x01}, Reason::Truncated, Reason::Truncated},
      {"a skip over 64 bits", {0x00, 0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80, 0x00}, Reason::Malformed,
       Reason::Malformed},
      {"a skip as far as 64 bits go", {0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80, 0x00},
       Reason::Malformed, Reason::Malformed},
      {"A's size above the largest size", {}, Reason::TooLarge, Reason::TooLarge, kMaxTargetSize + 1, 6},
      {"B's size above the largest size", {}, Reason::TooLarge, Reason::TooLarge, 4, kMaxTargetSize + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PatchBytes patch = make_ups(c.a_size, c.b_size, c.hunks, test::crc_of(a), test::crc_of(b));
    const Applied forward = run(patch, a);
    EXPECT_EQ(forward.facts.problem.reason, c.reason);
    EXPECT_EQ(forward.problem.reason, c.applied);
    const Applied backward = run(patch, b);
    EXPECT_EQ(backward.problem.reason, c.applied);
    if (c.applied == Reason::None) {
      EXPECT_EQ(forward.out, b);
      EXPECT_EQ(backward.out, a);
    }
    EXPECT_EQ(minimal::ups(patch, a).ok, c.applied == Reason::None) << "the minimal decoder agrees";
  }
}

// The largest sizes, read from the patch alone (applying them would fill
// 512 MiB): at kMaxTargetSize a patch reads whole, its last 00 one past it;
// one more, or a size as far as 64 bits go, is TooLarge.
TEST(UpsRead, SizesAtTheLargestReadAndBeyondAreTooLarge) {
  const std::uint64_t kAll = ~std::uint64_t{0};
  PatchBytes to_the_end;  // a skip to the largest size, and its 00 one past it
  test::put_number(to_the_end, kMaxTargetSize);
  to_the_end.push_back(0);
  PatchBytes last_byte;  // an XOR byte at the last position, and its 00 past the end
  test::put_number(last_byte, kMaxTargetSize - 1);
  last_byte.insert(last_byte.end(), {0x41, 0x00});
  PatchBytes past = last_byte;  // and one more past it
  past.insert(past.end() - 1, 0x42);
  struct Case {
    const char* what;
    std::uint64_t a_size, b_size;
    PatchBytes hunks;
    Reason reason;
  } cases[] = {
      {"B of the largest size, a skip to its end", 0, kMaxTargetSize, to_the_end, Reason::None},
      {"A of the largest size, an XOR byte at its last position", kMaxTargetSize, 0, last_byte, Reason::None},
      {"an XOR byte past the largest size", kMaxTargetSize, 0, past, Reason::Malformed},
      {"B one byte over the largest size", 0, kMaxTargetSize + 1, PatchBytes{}, Reason::TooLarge},
      {"A as large as 64 bits go", kAll, 0, PatchBytes{}, Reason::TooLarge},
      {"B as large as 64 bits go", 0, kAll, PatchBytes{}, Reason::TooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PatchFacts f = kUps.read(view(make_ups(c.a_size, c.b_size, c.hunks, 0, 0)));
    EXPECT_EQ(f.problem.reason, c.reason);
  }
}

TEST(UpsApply, SizesThatDifferBothWays) {
  struct Case {
    const char* what;
    std::string a, b;
  } cases[] = {
      {"B longer: its tail is zeros XORed", "abc", "abcdef"},
      {"B shorter: A's tail is dropped", "abcdef", "abX"},
      {"B a tail of zeros", "ab", std::string("ab\0\0", 4)},
      {"B empty", "abc", ""},
      {"A empty", "", "xyz"},
      {"both empty", "", ""},
      {"the same file", "same", "same"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PatchBytes a = bytes_of(c.a), b = bytes_of(c.b);
    const PatchBytes patch = ups_patch(a, b);
    const Applied forward = run(patch, a);
    EXPECT_TRUE(forward.problem.ok()) << static_cast<int>(forward.problem.reason);
    EXPECT_EQ(forward.out, b);
    const Applied backward = run(patch, b);
    EXPECT_TRUE(backward.problem.ok()) << static_cast<int>(backward.problem.reason);
    EXPECT_EQ(backward.out, a);
  }
}

TEST(UpsApply, AWrongOutputCrcIsFoundAfterTheHunks) {
  // B's CRC changed: A still fits (forward), and the result is not that B.
  PatchBytes patch = kExample;
  patch[0x11] ^= 0x01;
  test::reseal(patch);
  const Applied r = run(patch, bytes_of(kA));
  EXPECT_TRUE(r.facts.problem.ok());
  EXPECT_EQ(r.problem.reason, Reason::TargetChecksum);
}

TEST(UpsRecognize, NamesTheFormat) {
  const PatchBytes first = bytes_of("UPS1\x80\x80");
  const Recognition r = recognize(view(first));
  EXPECT_EQ(r.kind, FileKind::Patch);
  EXPECT_EQ(r.format, Format::Ups);
  EXPECT_STREQ(r.name, "UPS");
}

// Seeded random pairs, their patches sometimes damaged and resealed: the
// library and the minimal decoder agree on both sides of every one.
TEST(UpsDifferential, RandomPatchesAgreeWithTheMinimalDecoder) {
  int applied = 0;
  for (std::uint32_t seed = 1; seed <= 2000; ++seed) {
    SCOPED_TRACE(seed);
    test::Rng rng{seed};
    PatchBytes a(rng.below(40));
    for (auto& x : a) x = static_cast<std::uint8_t>(rng.next() >> 24);
    PatchBytes b = a;
    b.resize(rng.below(40), static_cast<std::uint8_t>(rng.below(2) ? 0 : 7));
    for (std::size_t k = rng.below(6); k > 0 && !b.empty(); --k) b[rng.below(b.size())] ^= 1 + rng.below(255);
    PatchBytes patch = ups_patch(a, b);
    const bool damaged = rng.below(3) == 0;
    if (damaged) {
      patch[ups::kSignatureSize + rng.below(patch.size() - ups::kSignatureSize - 4)] ^= 1 + rng.below(255);
      test::reseal(patch);
    }
    for (const PatchBytes* image : {&a, &b}) {
      const Applied r = run(patch, *image);
      const minimal::Result m = minimal::ups(patch, *image);
      ASSERT_EQ(r.problem.ok(), m.ok) << static_cast<int>(r.problem.reason);
      if (m.ok) {
        ASSERT_EQ(r.out, m.out);
        ++applied;
      }
      if (!damaged) {
        ASSERT_TRUE(r.problem.ok());
        EXPECT_EQ(r.out, image == &a ? b : a);
      }
    }
  }
  EXPECT_GT(applied, 2000) << "enough patches apply to compare outputs";
}

// The real image pairs beside the project, when they are there: their UPS
// patches, applied both ways.
TEST(UpsCorpus, RealPairsBothWays) {
  const std::vector<test::ImagePair> pairs = test::corpus_pairs();
  if (pairs.empty()) GTEST_SKIP() << "no corpus beside the project";
  for (const test::ImagePair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    const PatchBytes& a = pair.old_image;
    const PatchBytes& b = pair.new_image;
    const PatchBytes patch = ups_patch(a, b);
    const Applied forward = run(patch, a);
    ASSERT_TRUE(forward.problem.ok());
    EXPECT_TRUE(forward.out == b);
    EXPECT_TRUE(minimal::ups(patch, a).out == b);
    const Applied backward = run(patch, b);
    ASSERT_TRUE(backward.problem.ok());
    EXPECT_TRUE(backward.out == a);
  }
}

}  // namespace
}  // namespace ovp
