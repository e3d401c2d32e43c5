/*
 * Checks the facts read from a cartridge image (a CRC of its boot code, its header words and one
 * checksum per boot variant), the verdict drawn from them, and the bytes that correct a stale
 * header. Images are built or loaded in BigEndian order and converted to the layout under test.
 * They then go through a scan, a memory read or a file read, and the results are compared with one
 * another or with fixed checksums. Verdict and correction also have tables of hand-made input, so
 * they are tested apart from the scan. Tests on real images skip themselves when the corpus is
 * absent.
 */
#include "cartridge/boot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/crc32.h"
#include "tests/support.h"

namespace ovp {
namespace {

using test::Bytes;

constexpr ImageLayout kLayouts[] = {ImageLayout::BigEndian, ImageLayout::PairSwapped, ImageLayout::LittleEndian};

// The synthetic image of the cartridge notes.
Bytes synthetic_image(std::size_t size) { return test::lcg_bytes(size, 1); }

// The synthetic image with a BigEndian signature in its first four bytes,
// which neither the boot code nor the checksum reads, in `layout`.
Bytes signed_synthetic_image(ImageLayout layout, std::size_t size = kBootChecksumEnd) {
  Bytes image = synthetic_image(size);
  const std::uint8_t signature[] = {0x80, 0x37, 0x12, 0x40};
  // The signature goes in before the conversion, so it is reordered with the rest: 80 37 12 40
  // becomes 37 80 40 12 in PairSwapped and 40 12 37 80 in LittleEndian. boot_facts and
  // read_boot_facts are given no layout, so the image itself has to show it. The size must be at
  // least 4.
  std::memcpy(image.data(), signature, 4);
  convert_layout(image.data(), image.size(), ImageLayout::BigEndian, layout);
  return image;
}

// Takes the layout from the caller, so it also works on images without a signature and on cut or
// empty ones. The whole image goes in as one piece, which makes the result the reference for the
// tests that split it.
BootFacts scanned(const Bytes& image, ImageLayout layout) {
  BootScan scan(layout);
  scan.update(image.data(), image.size());
  return scan.finish();
}

// Writes `image` to a file and reads its facts from there.
BootFacts read_from_file(const Bytes& image) {
  test::TempDir dir;
  test::write_file(dir.path("img"), image);
  std::FILE* f = std::fopen(dir.path("img").c_str(), "rb");
  std::fgetc(f);  // the reader must not depend on where the stream stands
  BootFacts facts;
  // A failed read does not end the helper here: EXPECT lets it go on, so the stream is still
  // closed and the caller gets whatever `facts` holds.
  EXPECT_TRUE(read_boot_facts(f, &facts));
  EXPECT_EQ(std::ftell(f), 0) << "the image is left at its first byte";
  std::fclose(f);
  return facts;
}

void expect_same_facts(const BootFacts& a, const BootFacts& b) {
  EXPECT_EQ(a.boot_code_crc, b.boot_code_crc);
  EXPECT_EQ(a.variant, b.variant);
  EXPECT_EQ(a.header, b.header);
  // All four checksums are compared, not just the recognised variant's, because an unknown boot
  // code can be matched through any of them. The index is printed to tell which one differs.
  for (std::size_t v = 0; v < kBootVariantCount; ++v) EXPECT_EQ(a.computed[v], b.computed[v]) << v;
}

// Gives crc1, then crc2, each as eight uppercase digits, the form of the expected tables:
// {0x01234567, 0x89ABCDEF} becomes "01234567 89ABCDEF". That is 17 characters and a terminator,
// well within the buffer.
std::string hex(const BootChecksum& c) {
  char text[32];
  std::snprintf(text, sizeof text, "%08X %08X", c.crc1, c.crc2);
  return text;
}

TEST(BootChecksum, SyntheticImageIsTheOneDescribed) {
  const Bytes image = synthetic_image(kBootChecksumEnd);
  // The fixed checksums further down hold only for these exact bytes. If this test fails too, look
  // at the generator before the checksum code.
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 6), Bytes({0x41, 0x96, 0x27, 0xC4, 0xF9, 0x95}));
  EXPECT_EQ(crc32(0, image.data(), image.size()), 0x5E3A4654u);
}

TEST(BootChecksum, EveryVariantOnTheSyntheticImageInEachLayout) {
  // Indexed by BootVariant, so the rows must keep the order of the enum. One table serves every
  // layout, since the layout must not change the result.
  const char* expected[kBootVariantCount] = {
      "D281E972 3DDD1241",  // 6102
      "CA63E4F0 268D0C84",  // 6103
      "38F547CB A87C7109",  // 6105
      "5566B944 051A6BCD",  // 6106
  };
  for (ImageLayout layout : kLayouts) {
    SCOPED_TRACE(layout_name(layout));
    const Bytes image = signed_synthetic_image(layout);
    const BootFacts in_memory = boot_facts(image.data(), image.size());
    for (std::size_t v = 0; v < kBootVariantCount; ++v)
      EXPECT_EQ(hex(in_memory.computed[v]), expected[v]) << boot_variant_name(static_cast<BootVariant>(v));
    // The generated boot code belongs to no known variant, yet all four checksums are still
    // computed.
    EXPECT_EQ(in_memory.variant, BootVariant::Unknown);
    expect_same_facts(read_from_file(image), in_memory);
  }
}

TEST(BootChecksum, AShortImageCountsAsPaddedWithZeros) {
  const Bytes half = synthetic_image(0x80000);
  // A fixed value is needed beside the comparison below, which would also pass if both scans were
  // wrong in the same way.
  EXPECT_EQ(hex(scanned(half, ImageLayout::BigEndian).computed_by(BootVariant::V6102)), "E1248FA2 6EA140FA");
  Bytes padded = half;
  padded.resize(kBootChecksumEnd, 0);
  expect_same_facts(scanned(half, ImageLayout::BigEndian), scanned(padded, ImageLayout::BigEndian));
  // Nothing at all: still four checksums, of zeros.
  expect_same_facts(scanned({}, ImageLayout::BigEndian), scanned(Bytes(kBootChecksumEnd, 0), ImageLayout::BigEndian));
}

TEST(BootChecksum, BytesAfterTheMegabyteAreNotRead) {
  Bytes image = synthetic_image(kBootChecksumEnd + 100);
  const BootFacts before = scanned(image, ImageLayout::BigEndian);
  // This index is the first byte past the checksum's range, so reading even one byte too many
  // would show.
  image[kBootChecksumEnd] ^= 1;
  expect_same_facts(scanned(image, ImageLayout::BigEndian), before);
  image.resize(kBootChecksumEnd);
  expect_same_facts(scanned(image, ImageLayout::BigEndian), before);
}

TEST(BootScan, PiecesOfAnySizeGiveTheFactsOfTheWhole) {
  // Sizes 1, 3, 5 and 4093 are not multiples of four, so words get split between updates and the
  // scan has to carry the partial word over. The last size hands over the whole image, with its 9
  // surplus bytes, in one call.
  const std::size_t pieces[] = {1, 3, 4, 5, 4093, 65536, kBootChecksumEnd + 9};
  for (ImageLayout layout : {ImageLayout::BigEndian, ImageLayout::PairSwapped}) {
    const Bytes image = signed_synthetic_image(layout, kBootChecksumEnd + 9);
    const BootFacts whole = scanned(image, layout);
    for (std::size_t piece : pieces) {
      SCOPED_TRACE(std::string(layout_name(layout)) + ", pieces of " + std::to_string(piece));
      BootScan scan(layout);
      for (std::size_t at = 0; at < image.size(); at += piece)
        scan.update(image.data() + at, std::min(piece, image.size() - at));
      // Nothing more is wanted once the range is covered. With small pieces, update is still
      // called after that point with surplus bytes, and these must not alter the facts.
      EXPECT_EQ(scan.bytes_wanted(), 0u);
      expect_same_facts(scan.finish(), whole);
    }
  }
}

TEST(BootScan, ACutImageReadsAlikeInEachLayout) {
  // Cut inside the header, the 6105 table, the boot code's last word, and the
  // megabyte: a partial last unit stands as it is, then zeros.
  const std::size_t sizes[] = {0, 1, 2, 3, 5, 0x16, 0x752, 0xFFE, 0x1001, 0x1003, 0x80001, 0x80002, 0x80003};
  for (std::size_t size : sizes) {
    const Bytes big = synthetic_image(size);
    const BootFacts expected = scanned(big, ImageLayout::BigEndian);
    for (ImageLayout layout : kLayouts) {
      SCOPED_TRACE(std::string(layout_name(layout)) + ", " + std::to_string(size) + " bytes");
      Bytes image = big;
      // With 5 bytes b0 to b4, PairSwapped gives b1 b0 b3 b2 b4 and LittleEndian gives b3 b2 b1 b0
      // b4. The scan must therefore take b4 unswapped and follow it with zeros. At 0x80002 bytes
      // the last pair is complete but the last four-byte word is not, so the two layouts end
      // differently.
      convert_layout(image.data(), image.size(), ImageLayout::BigEndian, layout);
      expect_same_facts(scanned(image, layout), expected);
    }
  }
}

TEST(ReadBootFacts, AFailedReadIsReported) {
#if defined(_WIN32)
  GTEST_SKIP() << "the Windows C runtime reads a stream opened for writing as an empty file, without an error";
#endif
  test::TempDir dir;
  test::write_file(dir.path("img"), synthetic_image(100));
  // Append mode keeps the 100 bytes in the file but permits no reading. As a short image counts as
  // padded with zeros, a read error has to be told apart from a plain end of file, or it would
  // yield believable facts.
  std::FILE* f = std::fopen(dir.path("img").c_str(), "ab");  // cannot be read
  BootFacts facts;
  EXPECT_FALSE(read_boot_facts(f, &facts));
  std::fclose(f);
}

TEST(BootVerdict, OnlyARecognisedBootCodeIsValidOrStale) {
  const BootChecksum header{0x11111111, 0x22222222};
  const BootChecksum other{0x33333333, 0x44444444};
  // With a recognised variant only that variant's own checksum counts: in the second row the
  // header equals 6103's, yet the verdict is Stale and `needed` is 6102's. With an unknown code
  // the computed checksums are searched for the header, and if none matches, `needed` is the
  // header itself.
  struct Case {
    const char* what;
    BootVariant recognised;
    BootChecksum computed[kBootVariantCount];
    BootStatus status;
    BootVariant variant;
    BootChecksum needed;
  } cases[] = {
      {"6102, checksum right", BootVariant::V6102, {header, other, other, other}, BootStatus::Valid,
       BootVariant::V6102, header},
      {"6102, checksum of another variant", BootVariant::V6102, {other, header, other, other}, BootStatus::Stale,
       BootVariant::V6102, other},
      {"unknown code, 6105's checksum", BootVariant::Unknown, {other, other, header, other}, BootStatus::Matches,
       BootVariant::V6105, header},
      {"unknown code, 6102's checksum", BootVariant::Unknown, {header, other, other, other}, BootStatus::Matches,
       BootVariant::V6102, header},
      {"unknown code, no checksum matches: not stale", BootVariant::Unknown, {other, other, other, other},
       BootStatus::Unknown, BootVariant::Unknown, header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BootFacts facts;
    facts.variant = c.recognised;
    facts.header = header;
    std::copy(c.computed, c.computed + kBootVariantCount, facts.computed);
    const BootVerdict verdict = boot_verdict(facts);
    EXPECT_EQ(verdict.status, c.status);
    EXPECT_EQ(verdict.variant, c.variant);
    EXPECT_EQ(verdict.header, header);
    EXPECT_EQ(verdict.needed, c.needed);
  }
}

TEST(CorrectedChecksumBytes, TheNeededWordsInTheImagesLayout) {
  BootVerdict stale;
  stale.status = BootStatus::Stale;
  stale.variant = BootVariant::V6102;
  stale.needed = {0x01234567, 0x89ABCDEF};
  struct Case {
    ImageLayout layout;
    Bytes bytes;
  } cases[] = {
      {ImageLayout::BigEndian, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      {ImageLayout::PairSwapped, {0x23, 0x01, 0x67, 0x45, 0xAB, 0x89, 0xEF, 0xCD}},
      {ImageLayout::LittleEndian, {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89}},
  };
  for (const auto& c : cases) {
    Bytes out(8, 0);
    EXPECT_TRUE(corrected_checksum_bytes(stale, c.layout, out.data()));
    EXPECT_EQ(out, c.bytes) << layout_name(c.layout);
  }
  for (BootStatus status : {BootStatus::Valid, BootStatus::Matches, BootStatus::Unknown}) {
    BootVerdict verdict = stale;
    verdict.status = status;
    // The 0x5A filler reveals any write: a refused correction must leave the caller's buffer
    // untouched.
    Bytes out(8, 0x5A);
    EXPECT_FALSE(corrected_checksum_bytes(verdict, ImageLayout::BigEndian, out.data()));
    EXPECT_EQ(out, Bytes(8, 0x5A)) << "nothing to correct";
  }
}

// The real images: each one's own header words are its 6102 checksum.
struct CorpusCase {
  const char* file;
  // In BootVariant order, as the tests index it by variant.
  const char* computed[kBootVariantCount];  // 6102 (= the header), 6103, 6105, 6106
};
const CorpusCase kCorpus[] = {
    {"gbemu-old.z64", {"49FC601D 8816C57B", "F3BD56EB 3AE8E0E2", "AF5BCD26 E2D3513B", "582EACDD 666EAF1E"}},
    {"gbemu-new.z64", {"5F7B601D BA03D8C5", "464156EB 4EFBFE4B", "41DFAD27 2E947885", "F2675CDD 9728A20E"}},
    {"snesemu-old.z64", {"5838AD90 03DF051C", "11FDA7A7 E1F40DA2", "2195C4CA B647F6A7", "C58C45CA 14F349F6"}},
    {"snesemu-new.z64", {"0FEC6D59 ABFEB029", "1D9AC528 33406AA9", "15B007E3 4A4C8A4E", "BD3C87FE 4FEA068A"}},
    {"tile-old.z64", {"2C7F8DDD E0133BDF", "193EA799 9893467F", "15D33577 96E42B42", "03BFAA9A D8673272"}},
    {"tile-new.z64", {"2C7F8D2D 0724D906", "993EA6C9 8A2A1B39", "C5D33586 B385249B", "3C6C01A2 5E452F0E"}},
};

// The corpus files are stored in BigEndian order, so this is the layout converted from.
Bytes corpus_image(const char* file, ImageLayout layout) {
  Bytes image = test::read_file((std::filesystem::path(CORPUS_DIR) / file).string());
  convert_layout(image.data(), image.size(), ImageLayout::BigEndian, layout);
  return image;
}

// Looks for the first file only; the tests take the others to be there with it.
bool have_corpus() { return std::filesystem::exists(std::filesystem::path(CORPUS_DIR) / kCorpus[0].file); }

TEST(BootChecksum, RealImagesInEachLayout) {
  if (!have_corpus()) GTEST_SKIP() << "no corpus beside the project";
  for (const CorpusCase& c : kCorpus) {
    for (ImageLayout layout : kLayouts) {
      SCOPED_TRACE(std::string(c.file) + " " + layout_name(layout));
      const Bytes image = corpus_image(c.file, layout);
      const BootFacts facts = boot_facts(image.data(), image.size());
      // The same CRC is expected in every layout, so the boot code must be summed in BigEndian
      // order whatever the order in the image.
      EXPECT_EQ(facts.boot_code_crc, kBootCode6102Crc);
      EXPECT_EQ(facts.variant, BootVariant::V6102);
      EXPECT_EQ(hex(facts.header), c.computed[0]);
      for (std::size_t v = 0; v < kBootVariantCount; ++v) EXPECT_EQ(hex(facts.computed[v]), c.computed[v]) << v;
      const BootVerdict verdict = boot_verdict(facts);
      EXPECT_EQ(verdict.status, BootStatus::Valid);
      EXPECT_STREQ(boot_variant_name(verdict.variant), "6102");
      expect_same_facts(read_from_file(image), facts);
    }
  }
}

TEST(BootChecksum, AChangeInTheMegabyteMakesItStaleAndTheCorrectionValid) {
  if (!have_corpus()) GTEST_SKIP() << "no corpus beside the project";
  // BigEndian offsets. Not every change shows: flipping bit 12 of the last
  // word (byte 0x100FFE) of this image leaves both words as they were.
  const std::size_t changes[] = {0x1000, 0x80001, 0x100FFF};
  for (ImageLayout layout : kLayouts) {
    const Bytes original = corpus_image("tile-old.z64", layout);
    for (std::size_t at : changes) {
      SCOPED_TRACE(std::string(layout_name(layout)) + ", byte " + std::to_string(at));
      Bytes image = original;
      const auto size = static_cast<std::int64_t>(image.size());
      // Maps the BigEndian offset to where that byte stands in this layout: 0x80001 is at 0x80000
      // in PairSwapped and at 0x80002 in LittleEndian. Without it, each layout would have a
      // different byte of the word changed.
      image[static_cast<std::size_t>(layout_position(static_cast<std::int64_t>(at), size, layout))] ^= 0x10;
      const BootVerdict verdict = boot_verdict(boot_facts(image.data(), image.size()));
      EXPECT_EQ(verdict.status, BootStatus::Stale);
      EXPECT_EQ(verdict.variant, BootVariant::V6102);
      EXPECT_EQ(hex(verdict.header), "2C7F8DDD E0133BDF");
      EXPECT_NE(verdict.needed, verdict.header);

      std::uint8_t fix[8];
      // ASSERT, not EXPECT: after a refusal `fix` would be uninitialised and must not be copied
      // into the image.
      ASSERT_TRUE(corrected_checksum_bytes(verdict, layout, fix));
      // The two header words start at 0x10, a multiple of four, so they occupy the same eight
      // bytes in each layout, and `fix` is already in the image's order. Writing them does not
      // alter the computed checksum, so one correction is enough.
      std::memcpy(&image[0x10], fix, 8);
      const BootVerdict fixed = boot_verdict(boot_facts(image.data(), image.size()));
      EXPECT_EQ(fixed.status, BootStatus::Valid);
      EXPECT_EQ(fixed.header, verdict.needed);
    }
  }
}

TEST(BootChecksum, AnUnknownBootCodeIsNeverStale) {
  if (!have_corpus()) GTEST_SKIP() << "no corpus beside the project";
  // A changed boot code is not recognised; its header still matches 6102's
  // checksum (the megabyte is the same), so that is the variant named.
  Bytes image = corpus_image("gbemu-old.z64", ImageLayout::BigEndian);
  // Offset 0x900 is in the boot code, below the megabyte that starts at 0x1000, so the code's CRC
  // changes while 6102's checksum does not.
  image[0x900] ^= 0xFF;
  BootVerdict verdict = boot_verdict(boot_facts(image.data(), image.size()));
  EXPECT_EQ(verdict.status, BootStatus::Matches);
  EXPECT_EQ(verdict.variant, BootVariant::V6102);
  // And with the megabyte changed too, no variant matches: unknown, not stale.
  image[0x2000] ^= 0xFF;
  // The change at 0x900 is still in place, and it matters: with the recognised boot code, a
  // changed megabyte would give Stale instead.
  verdict = boot_verdict(boot_facts(image.data(), image.size()));
  EXPECT_EQ(verdict.status, BootStatus::Unknown);
  EXPECT_EQ(verdict.variant, BootVariant::Unknown);
}

}  // namespace
}  // namespace ovp
