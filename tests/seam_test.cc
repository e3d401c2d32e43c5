// The seam (formats/patch.h): what a file is from its first bytes, and OVP
// behind it: the facts read from a patch alone, whether an image fits and
// why not, and the target, held byte for byte to what OVPFIX leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cartridge/layout.h"
#include "formats/ovp/ovp_format.h"
#include "formats/patch.h"
#include "tests/model.h"
#include "tests/support.h"

namespace ovp::test {
namespace {

// Hands over only a pointer and a length, so the bytes viewed must outlive every use of the view.
// The return type is qualified because plain Bytes in this namespace is the tests' own type.
ovp::Bytes view(const Bytes& bytes) { return ovp::Bytes{bytes.data(), bytes.size()}; }

// Takes the bytes by value, so the in-place conversion never touches the caller's image. The
// source layout is fixed: the argument must be BigEndian, as kImage is.
Bytes converted(Bytes bytes, ImageLayout to) {
  convert_layout(bytes.data(), bytes.size(), ImageLayout::BigEndian, to);
  return bytes;
}

// A literal argument first becomes a std::string, which stops at the first zero byte: "PPF10\x00"
// gives the five bytes PPF10, while "PPF30\x02" keeps all six.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Shared by the tests below, which change copies of it only. Patches built by two_records take
// their identity from it unless another image is passed.
const Bytes kImage = make_image(1000, 5);

// A patch for kImage of `target` bytes: a data record, a fill record.
Bytes two_records(const Bytes& image = kImage, std::int32_t target = 1000) {
  // The records end at 103 and 510, so any target of 510 or more alone decides the patched size.
  // Both lie past the identity bytes that the tests alter (0x10 to 0x17 and 0x3C to 0x3E), so
  // applying them leaves the image's identity as it was.
  Front f = front_for(image, target);
  f.description = "Two records";
  Bytes p = make_front(f);
  add_data_record(p, 100, {1, 2, 3});
  add_fill_record(p, 500, 'Z', 10);
  return p;
}

// The lookup has to find "OVP", as its result is dereferenced at once.
const PatchFormat& ovp_table() { return *patch_format("OVP"); }

TEST(SeamRecognize, EveryKindOfFile) {
  struct Case {
    const char* what;
    Bytes first;
    FileKind kind;
    ImageLayout layout;
    std::string name;
  };
  const Case cases[] = {
      {"an OVP patch", two_records(), FileKind::Patch, ImageLayout::None, "OVP"},
      {"a BigEndian image", kImage, FileKind::Image, ImageLayout::BigEndian, ""},
      {"a PairSwapped image", pair_swap(kImage), FileKind::Image, ImageLayout::PairSwapped, ""},
      {"a LittleEndian image", converted(kImage, ImageLayout::LittleEndian), FileKind::Image,
       ImageLayout::LittleEndian, ""},
      {"a zip", text("PK\x03\x04rest"), FileKind::Archive, ImageLayout::None, "zip"},
      {"an empty zip: its end record alone", text("PK\x05\x06"), FileKind::Archive, ImageLayout::None, "zip"},
      {"a 7z", Bytes{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4}, FileKind::Archive, ImageLayout::None, "7z"},
      {"a PPF 1.0", text("PPF10\x00"), FileKind::Patch, ImageLayout::None, "PPF"},
      {"a PPF 3.0", text("PPF30\x02"), FileKind::Patch, ImageLayout::None, "PPF"},
      {"nothing at all", {}, FileKind::Empty, ImageLayout::None, ""},
      {"text", text("hello, world"), FileKind::Unknown, ImageLayout::None, ""},
      {"the OVP signature cut short: no patch", text("OVP1"), FileKind::Unknown, ImageLayout::None, ""},
      {"an image's signature cut short", Bytes{0x80, 0x37, 0x12}, FileKind::Unknown, ImageLayout::None, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes first = c.first;
    // Recognition has to work from the first kBidSize bytes, so longer files are trimmed to that,
    // while shorter ones go in whole to show what a cut signature gives.
    if (first.size() > kBidSize) first.resize(kBidSize);
    const Recognition r = recognize(view(first));
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.layout, c.layout);
    EXPECT_EQ(std::string(r.name), c.name);
    // Archives are told by name alone; a patch must also point to its format's table. The
    // assertion stops the test before a null format is dereferenced on the next line.
    if (c.kind == FileKind::Patch) {
      ASSERT_NE(r.format, nullptr);
      EXPECT_EQ(r.format->name, c.name);
    }
  }
}

TEST(SeamOvpRead, TheFactsOfAWholePatch) {
  // The target is 1200 and not the image's own 1000, so the size read back can only have come from
  // the patch. The CRC goes in last, over the finished records.
  const Bytes patch = model::with_integrity(two_records(kImage, 1200));
  const PatchFacts facts = ovp_table().read(view(patch));
  EXPECT_EQ(facts.problem.reason, Reason::None);
  EXPECT_EQ(facts.format, patch_format("OVP"));
  EXPECT_EQ(facts.description, "Two records");
  EXPECT_TRUE(facts.has_target_size);
  EXPECT_EQ(facts.target_size, 1200u);
  EXPECT_TRUE(facts.has_patch_crc);
  // Both values are reported, and they agree here because nothing changed after the CRC was
  // stored.
  EXPECT_EQ(facts.patch_crc_stored, facts.patch_crc_computed);
  EXPECT_EQ(facts.pieces, 2u);
  EXPECT_EQ(fact_value(facts, "layout"), "BigEndian");
  EXPECT_TRUE(facts.identifies_source);
  EXPECT_FALSE(facts.has_source_size);

  // A record past the TargetSize makes the target longer.
  Bytes longer = two_records(kImage, 1000);
  // The record covers 2000 and 2001, so the target must reach 2002 although the front says 1000:
  // the size reported is the larger of the front's and the furthest record end.
  add_data_record(longer, 2000, {9, 9});
  EXPECT_EQ(ovp_table().read(view(longer)).target_size, 2002u);
  // Made from a PairSwapped image: that layout.
  EXPECT_EQ(fact_value(ovp_table().read(view(two_records(pair_swap(kImage)))), "layout"), "PairSwapped");
}

TEST(SeamOvpRead, EveryCutOfAPatchIsTruncated) {
  Bytes patch = two_records();
  // Takes 45 bytes: four of offset, one of length and 40 of data. No CRC is stored in this patch,
  // so a cut between records can still read as a whole patch.
  add_data_record(patch, 700, Bytes(40, 7));
  // The records end cleanly where an offset is due, with fewer than four
  // bytes after them: those cuts are whole patches of fewer records.
  const std::size_t ends[] = {kFixedPartSize, kFixedPartSize + 8, kFixedPartSize + 15, patch.size()};
  for (std::size_t size = 0; size <= patch.size(); ++size) {
    SCOPED_TRACE(size);
    const PatchFacts facts = ovp_table().read(view(cut(patch, size)));
    bool clean = false;
    // A cut is clean from a record's end up to three bytes past it. After the first record, which
    // ends 8 bytes behind the front, cuts at 8 to 11 are clean; at 12 a whole offset stands there
    // with no length, and the record counts as cut short.
    for (std::size_t end : ends) clean = clean || (size >= end && size < end + kOffsetSize);
    if (clean) {
      EXPECT_EQ(facts.problem.reason, Reason::None);
    } else {
      EXPECT_EQ(facts.problem.reason, Reason::Truncated);
    }
  }
}

TEST(SeamOvpRead, APatchThatCannotBeUsedSaysWhy) {
  Bytes far = two_records();
  add_fill_record(far, -16, 0, 4);  // offset 0xFFFFFFF0
  Bytes cut_record = two_records();
  add_data_record(cut_record, 0, {1, 2, 3, 4, 5});
  // The added record is ten bytes long and loses its last one. The problem is placed at the
  // record's start, which is the size of the patch before it was added, and not at the cut.
  cut_record.pop_back();
  Bytes damaged = model::with_integrity(two_records());
  // Changed after the CRC was stored, so the stored and computed values part.
  damaged.back() ^= 1;
  Bytes huge_target = two_records();
  // Written as four 0xFF bytes, which read as an unsigned size give 4,294,967,295.
  put_le32(&huge_target[kTargetSizeOffset], -1);
  Bytes over_limit = two_records();
  // One more than the largest size accepted, to hold the limit at its exact edge.
  put_le32(&over_limit[kTargetSizeOffset], static_cast<std::int32_t>(kMaxTargetSize + 1));
  Bytes far_reach = two_records();
  // The offset is still below 2^31, so the record is not malformed; it ends at 2,147,483,393, and
  // that makes the target too large. The problem is placed at the TargetSize field even though a
  // record caused it.
  add_data_record(far_reach, 0x7FFFFF00, {1});
  struct Case {
    const char* what;
    Bytes patch;
    Reason reason;
    // Where in the patch the problem lies: the offending field, the start of the bad record, or
    // the patch's length when the front itself is cut.
    std::uint64_t at;
  };
  const Case cases[] = {
      {"patch type 2: a patch of another program", with_byte(two_records(), 5, 2), Reason::Unsupported, 5},
      {"encoding method 1", with_byte(two_records(), 6, 1), Reason::Unsupported, 6},
      {"a record at offset 2^31 or more", far, Reason::Malformed, two_records().size()},
      {"the last record cut short by a byte", cut_record, Reason::Truncated, two_records().size()},
      {"its CRC does not match its bytes", damaged, Reason::PatchChecksum, kIntegrityCrcOffset},
      {"a TargetSize of 2^31 or more", huge_target, Reason::TooLarge, kTargetSizeOffset},
      {"a TargetSize over the largest target read", over_limit, Reason::TooLarge, kTargetSizeOffset},
      {"a record that ends near 2 GiB", far_reach, Reason::TooLarge, kTargetSizeOffset},
      {"a front cut inside the description", cut(two_records(), 30), Reason::Truncated, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PatchFacts facts = ovp_table().read(view(c.patch));
    EXPECT_EQ(facts.problem.reason, c.reason);
    EXPECT_EQ(facts.problem.at, c.at);
  }
}

TEST(SeamOvpFits, AnImageFitsOrSaysWhyNot) {
  const Bytes patch = two_records();
  Bytes applied = kImage;
  applied[100] = 1, applied[101] = 2, applied[102] = 3;
  for (int i = 500; i < 510; ++i) applied[i] = 'Z';
  // The patched image with a new checksum, as a patch that changes the header leaves it.
  const Bytes applied_rechecked = with_byte(applied, 0x10, 0xEE);
  struct Case {
    const char* what;
    Bytes image;
    // The answer for the image as it stands. The two layouts below stay None when that answer
    // already settles it, as for the source itself, and name a layout only when converting the
    // image to it would help.
    Reason reason;
    ImageLayout fits_layout;   // where fit_in_layouts finds the source
    ImageLayout holds_layout;  // and the target
  };
  const Case cases[] = {
      {"the source itself", kImage, Reason::None, ImageLayout::None, ImageLayout::None},
      {"another game: the cartridge ID differs", with_byte(kImage, 0x3C, 'X'), Reason::SourceMismatch,
       ImageLayout::None, ImageLayout::None},
      {"another country's release", with_byte(kImage, 0x3E, 'J'), Reason::SourceMismatch, ImageLayout::None,
       ImageLayout::None},
      {"another release: the checksum differs", with_byte(kImage, 0x17, 0), Reason::SourceChecksum,
       ImageLayout::None, ImageLayout::None},
      {"the source, PairSwapped", pair_swap(kImage), Reason::SourceMismatch, ImageLayout::BigEndian,
       ImageLayout::None},
      {"the source, LittleEndian", converted(kImage, ImageLayout::LittleEndian), Reason::SourceMismatch,
       ImageLayout::BigEndian, ImageLayout::None},
      {"the target: every record stands, the checksum differs", applied_rechecked, Reason::AlreadyApplied,
       ImageLayout::None, ImageLayout::None},
      {"the target, PairSwapped", pair_swap(applied_rechecked), Reason::SourceMismatch, ImageLayout::None,
       ImageLayout::BigEndian},
      {"a short image: no checksum under the header", cut(kImage, 0x14), Reason::SourceTooShort,
       ImageLayout::None, ImageLayout::None},
      {"three bytes", cut(kImage, 3), Reason::SourceTooShort, ImageLayout::None, ImageLayout::None},
      {"no image: the first bytes are no layout", with_byte(kImage, 0, 0), Reason::SourceMismatch,
       ImageLayout::None, ImageLayout::None},
  };
  const PatchFacts facts = ovp_table().read(view(patch));
  ASSERT_EQ(facts.problem.reason, Reason::None);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ovp_table().fits(facts, view(patch), view(c.image)).reason, c.reason);
    // detect_image_layout gets a pointer and no length, so an image shorter than the signature
    // must not reach it and is passed on as None.
    const ImageLayout told =
        c.image.size() >= kOrderSignatureSize ? detect_image_layout(c.image.data()) : ImageLayout::None;
    const Fit fit = fit_in_layouts(ovp_table(), facts, view(patch), view(c.image), told);
    // The search through the layouts must keep the plain answer of fits, so the same reason is
    // expected from both calls.
    EXPECT_EQ(fit.as_is.reason, c.reason);
    EXPECT_EQ(fit.fits_layout, c.fits_layout);
    EXPECT_EQ(fit.holds_layout, c.holds_layout);
  }
}

TEST(SeamOvpFits, APatchForEitherLayoutTakesBothButNotLittleEndian) {
  Bytes patch = two_records();
  // This is the first byte after the patch header. The rest of the front still describes the
  // BigEndian kImage, so the swapped copy is accepted only because this byte no longer ties the
  // patch to one layout.
  patch[kPatchHeaderSize] = 2;  // an image_format byte that names neither layout
  const PatchFacts facts = ovp_table().read(view(patch));
  EXPECT_EQ(fact_value(facts, "layout"), "either");
  EXPECT_EQ(ovp_table().fits(facts, view(patch), view(kImage)).reason, Reason::None);
  EXPECT_EQ(ovp_table().fits(facts, view(patch), view(pair_swap(kImage))).reason, Reason::None);
  EXPECT_EQ(ovp_table().fits(facts, view(patch), view(converted(kImage, ImageLayout::LittleEndian))).reason,
            Reason::SourceMismatch);
}

// The seam's target against OVPFIX's own run on a copy of the source.
TEST(SeamOvpApply, TheTargetIsWhatOvpfixLeaves) {
  Bytes grows = two_records(kImage, 1500);
  Bytes shrinks = two_records(kImage, 600);
  // The records end at 930 and 1400, so the target is 1400 bytes long and not 800.
  Bytes past_the_end = two_records(kImage, 800);
  add_data_record(past_the_end, 900, Bytes(30, 0xAB));  // past the TargetSize: lengthens again
  add_fill_record(past_the_end, 1200, 0xCD, 200);
  Bytes overwrites = two_records();
  // Covers 99 to 101 with zeros, so of the earlier 1, 2, 3 only the 3 at 102 is left. Applying the
  // records out of order would give another result.
  add_fill_record(overwrites, 99, 0, 3);       // over the data record's first bytes
  add_data_record(overwrites, 0, {0x80, 0x37});  // the signature as it stands
  Bytes empty_fill = two_records();
  // The length is 0, so the target stays at 1000 bytes despite the offset of 5000.
  add_fill_record(empty_fill, 5000, 1, 0);  // writes nothing, lengthens nothing
  // Made from the swapped image itself, so offsets count bytes as they are stored and nothing is
  // converted on the way.
  Bytes swapped = two_records(pair_swap(kImage), 1000);
  struct Case {
    const char* what;
    Bytes image;
    Bytes patch;
  };
  const Case cases[] = {
      {"the same size", kImage, two_records()},
      {"the image grows, with zeros", kImage, grows},
      {"the image is cut", kImage, shrinks},
      {"records past the TargetSize", kImage, past_the_end},
      {"records over one another", kImage, overwrites},
      {"an empty fill far out", kImage, empty_fill},
      {"a PairSwapped image, written as it stands", pair_swap(kImage), swapped},
      {"with a CRC", kImage, model::with_integrity(grows)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PatchFacts facts = ovp_table().read(view(c.patch));
    ASSERT_EQ(facts.problem.reason, Reason::None);
    // Starts with leftover bytes, to show that apply replaces what the vector held and does not
    // add to it.
    std::vector<std::uint8_t> target{1, 2, 3};
    ASSERT_EQ(ovp_table().apply(facts, view(c.patch), view(c.image), target).reason, Reason::None);
    TempDir dir;
    const Outcome fix_run = fix(c.image, c.patch, dir);
    ASSERT_EQ(fix_run.status, 0) << fix_run.out;
    EXPECT_EQ(target, read_file(dir.path("img")));
    // The size promised by read must be the size written, whether the front or a record past it
    // decided.
    EXPECT_EQ(target.size(), facts.target_size);
  }
}

TEST(SeamOvpApply, AnImageThatDoesNotFitGivesNothing) {
  const Bytes patch = two_records();
  const PatchFacts facts = ovp_table().read(view(patch));
  // Filled beforehand, so that finding it empty proves the refusal cleared it. The patch itself
  // reads without a problem here; apply has to check the image on its own, as fits is not called
  // first.
  std::vector<std::uint8_t> target{1, 2, 3};
  EXPECT_EQ(ovp_table().apply(facts, view(patch), view(with_byte(kImage, 0x3C, 'X')), target).reason,
            Reason::SourceMismatch);
  EXPECT_TRUE(target.empty());
}

}  // namespace
}  // namespace ovp::test
