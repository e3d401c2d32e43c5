// PPF through the seam: the team's vectors, images held against each kind of
// patch (the block, 2.0's size, the undo bytes), malformed headers and
// records, and every cut of a valid patch of each version.
#include "formats/ppf/ppf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "formats/ppf/test_writer.h"

namespace ovp {
namespace {

using ppf_test::Data;
using ppf_test::Patch;
using ppf_test::Record;

const PatchFormat& kPpf = *patch_format("PPF");

// The view borrows the vector's storage: the vector must outlive it and must not be resized while
// it is in use. A temporary passed here lasts only to the end of the full expression.
Bytes view(const Data& d) { return Bytes{d.data(), d.size()}; }

// Copies the first n bytes; n must not exceed d.size(), since the end iterator is computed without
// a check.
Data head(const Data& d, std::size_t n) { return Data(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n)); }

// EXPECT is used because a function that returns a value cannot use ASSERT. A file that does not
// open is reported by name and yields empty data, so the comparisons that follow fail as well.
Data vector_file(const std::string& name) {
  std::ifstream in(std::string(OVP_SOURCE_DIR "/formats/ppf/testdata/") + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What one patch and one image give at each stage: the facts read, the verdict of fits, the
// verdict of apply and the bytes apply left. `fit` keeps its default, which counts as ok, when
// reading already failed, so look at facts.problem before it.
struct Applied {
  PatchFacts facts;
  Problem fit;
  Problem problem;
  Data out;
};
Applied run(const Data& patch, const Data& image) {
  Applied r;
  r.facts = kPpf.read(view(patch));
  if (r.facts.problem.ok()) r.fit = kPpf.fits(r.facts, view(patch), view(image));
  // Called even when read found a problem: apply must then hand back that same problem and leave
  // the target empty, which the malformed and cut patches rely on.
  r.problem = kPpf.apply(r.facts, view(patch), view(image), r.out);
  return r;
}

// Built in memory so tests can derive variants from it; the first vector test holds it equal to
// original_64k.bin.
const Data kOriginal = ppf_test::original_64k();
// Takes the image by value and returns the changed copy. The three bytes must stay the same as
// kNew and the offset the same as the record in vector_patch, or the "patched image" rows stop
// meaning that. The image must have at least 0x13 bytes.
Data patched(Data image = kOriginal) {
  image[0x10] = 0xAA, image[0x11] = 0xBB, image[0x12] = 0xCC;
  return image;
}
const Data kNew = {0xAA, 0xBB, 0xCC};

// The vectors as the writer makes them, from the layout the team wrote down.
Patch vector_patch(int version, bool undo, bool block, bool diz) {
  Patch p;
  p.version = version;
  // One record of three bytes at 0x10. It takes 8 bytes in 1.0 and 2.0 (4 + 1 + 3), 12 in 3.0 (8 +
  // 1 + 3) and 15 in 3.0 with undo; the positions expected further down are built from these
  // sizes.
  p.records = {ppf_test::record_on(kOriginal, 0x10, kNew, undo)};
  p.undo = undo;
  p.block_check = block;
  if (version == 2) p.source_size = 65536;
  // 2.0 has no flag for the block and must hold it, so it is filled in whatever `block` says.
  // 0x9320 is where the reader looks for every image but a 3.0 GI one.
  if (version == 2 || block) p.block = ppf_test::block_of(kOriginal, 0x9320);
  p.diz = diz;
  // Set even when `diz` is false, so a test can switch the block on later and have a text ready.
  p.diz_text = "Hi";
  return p;
}

struct VectorCase {
  const char* file;
  Patch patch;
  // Written out by hand and not computed from the patch, so the reader's own rule is checked
  // against it.
  bool identifies;   // the patch carries the block or undo bytes
  std::string description;
};
// The description tells which source the reader chose: "Hi" where a FILE_ID.DIZ block is present,
// the header's "TEST" elsewhere.
std::vector<VectorCase> vector_cases() {
  return {
      {"ppf1.ppf", vector_patch(1, false, false, false), false, "TEST"},
      {"ppf2.ppf", vector_patch(2, false, true, false), true, "TEST"},
      {"ppf2_diz.ppf", vector_patch(2, false, true, true), true, "Hi"},
      {"ppf3_undo_nocheck.ppf", vector_patch(3, true, false, false), true, "TEST"},
      {"ppf3_undo_nocheck_diz.ppf", vector_patch(3, true, false, true), true, "Hi"},
      {"ppf3_check_bin.ppf", vector_patch(3, false, true, false), true, "TEST"},
  };
}

TEST(PpfVectors, EachTurnsTheOriginalIntoThePatchedImage) {
  const Data patched_file = vector_file("patched_64k.bin");
  // ASSERT, since every later comparison is against kOriginal and patched(): if these differ from
  // the files, the results below would say nothing.
  ASSERT_EQ(vector_file("original_64k.bin"), kOriginal);
  ASSERT_EQ(patched_file, patched());
  for (const VectorCase& c : vector_cases()) {
    SCOPED_TRACE(c.file);
    const Data patch = vector_file(c.file);
    // Other tests make their patches with this writer, so here it is tied to the files themselves.
    // The patch that is run is the one from disk.
    EXPECT_EQ(ppf_test::write(c.patch), patch) << "the writer lays the vector out byte for byte";
    const Applied r = run(patch, kOriginal);
    ASSERT_TRUE(r.facts.problem.ok()) << reason_name(r.facts.problem.reason);
    EXPECT_EQ(r.facts.format, &kPpf);
    EXPECT_EQ(r.facts.description, c.description);
    EXPECT_EQ(r.facts.identifies_source, c.identifies);
    EXPECT_EQ(r.facts.pieces, 1u);
    // Only 2.0 stores the original's size; its presence in the facts must follow the version
    // alone, not the block.
    EXPECT_EQ(r.facts.has_source_size, c.patch.version == 2);
    if (r.facts.has_source_size) {
      EXPECT_EQ(r.facts.source_size, 65536u);
    }
    // PPF has no checksums, and the reader offers no way back even when undo bytes are present.
    EXPECT_FALSE(r.facts.has_source_crc || r.facts.has_target_crc || r.facts.has_patch_crc || r.facts.reversible);
    EXPECT_TRUE(r.fit.ok()) << reason_name(r.fit.reason);
    ASSERT_TRUE(r.problem.ok()) << reason_name(r.problem.reason);
    EXPECT_EQ(r.out, patched_file);
  }
}

TEST(PpfVectors, TheFillFormOfVersion1) {
  const Data patch = vector_file("ppf1_rle.ppf");
  Patch p = vector_patch(1, false, false, false);
  // No new bytes, so this is the fill form: the value 0xFF written 0x10 times from 0x20, covering
  // 0x20 to 0x2F and leaving 0x30 alone.
  p.records = {Record{0x20, {}, 0xFF, 0x10, {}, -1}};
  EXPECT_EQ(ppf_test::write(p), patch);
  const Applied r = run(patch, kOriginal);
  ASSERT_TRUE(r.problem.ok()) << reason_name(r.problem.reason);
  Data expected = kOriginal;
  for (std::size_t i = 0x20; i < 0x30; ++i) expected[i] = 0xFF;
  EXPECT_EQ(r.out, expected);
}

// Each kind of patch against a table of images: what fits says, and apply
// the same, keeping no byte when it refuses.
TEST(PpfImages, EachPatchAgainstATableOfImages) {
  Data other_block = kOriginal;  // another image: one byte of the block area differs
  // Inside the block's 0x9320 to 0x971F but outside the record, so only a patch with a block can
  // notice it.
  other_block[0x9400] ^= 1;
  Data other_bytes = kOriginal;  // another image: the record's first byte differs
  // Where the undo byte expects 0x10. It is not the new byte 0xAA either, so the image counts as a
  // mismatch and not as already patched.
  other_bytes[0x10] = 0x77;
  Data half = kOriginal;  // holds the first of two records only
  half[0x10] = 0xAA;
  const Data longer = [] { Data d = kOriginal; d.push_back(0); return d; }();
  // 0x9000 bytes hold the record at 0x10 but not the block, which needs 0x9720. The SourceTooShort
  // of this row therefore comes from the block check, not from the records.
  const Data shorter(kOriginal.begin(), kOriginal.begin() + 0x9000);  // too short for the block
  // 17 bytes: the record begins on the last one and needs three, so just one would fit.
  const Data tiny(kOriginal.begin(), kOriginal.begin() + 0x11);      // the record reaches past its end
  Patch two_undo = vector_patch(3, true, false, false);
  two_undo.records.push_back(ppf_test::record_on(kOriginal, 0x11, {0xBB}, true));
  // The first record is cut down to one byte, with its undo byte to match, so that the two records
  // touch without overlapping. On `half` the first already stands and the second does not: the
  // image does not hold the whole patch, and the undo check meets 0xAA where it wants 0x10, hence
  // SourceMismatch and not AlreadyApplied.
  two_undo.records[0].bytes = {0xAA};
  two_undo.records[0].undo = {0x10};
  struct Case {
    const char* what;
    Patch patch;
    Data image;
    Reason reason;
  } cases[] = {
      {"1.0 on another image: nothing tells it", vector_patch(1, false, false, false), other_bytes, Reason::None},
      {"1.0 on the patched image", vector_patch(1, false, false, false), patched(), Reason::AlreadyApplied},
      {"1.0, a record past the image's end", vector_patch(1, false, false, false), tiny, Reason::SourceTooShort},
      {"2.0 on another image by its block", vector_patch(2, false, true, false), other_block, Reason::SourceMismatch},
      {"2.0 on an image of another size", vector_patch(2, false, true, false), longer, Reason::SourceSize},
      {"2.0 on the patched image", vector_patch(2, false, true, false), patched(), Reason::AlreadyApplied},
      {"3.0 with the block on another image", vector_patch(3, false, true, false), other_block, Reason::SourceMismatch},
      {"3.0 with the block, an image too short for it", vector_patch(3, false, true, false), shorter,
       Reason::SourceTooShort},
      {"3.0 with the block on the patched image", vector_patch(3, false, true, false), patched(),
       Reason::AlreadyApplied},
      {"3.0 without block or undo on another image", vector_patch(3, false, false, false), other_block, Reason::None},
      {"3.0 undo on the patched image", vector_patch(3, true, false, false), patched(), Reason::AlreadyApplied},
      {"3.0 undo on an image whose bytes are not the undo bytes", vector_patch(3, true, false, false), other_bytes,
       Reason::SourceMismatch},
      {"3.0 undo on an image that holds one record of two", two_undo, half, Reason::SourceMismatch},
      {"3.0 undo, the block elsewhere changed: nothing tells it", vector_patch(3, true, false, false), other_block,
       Reason::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Applied r = run(ppf_test::write(c.patch), c.image);
    ASSERT_TRUE(r.facts.problem.ok());
    // The same reason is asked of fits and of apply, so a row fails if the two ever disagree.
    EXPECT_EQ(r.fit.reason, c.reason) << reason_name(r.fit.reason);
    EXPECT_EQ(r.problem.reason, c.reason) << reason_name(r.problem.reason);
    if (c.reason != Reason::None) {
      EXPECT_TRUE(r.out.empty());
    } else {
      // The target is worked out here independently: the records' bytes laid over a copy of the
      // image in file order. This works only for records that carry bytes, not for fills.
      Data expected = c.image;
      for (const Record& rec : c.patch.records)
        std::copy(rec.bytes.begin(), rec.bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(rec.offset));
      EXPECT_EQ(r.out, expected);
    }
  }
}

// Records that overlap: each one's undo bytes are what the records before it
// left, so the original fits and the result is the last writer's.
TEST(PpfImages, OverlappingRecordsMeetTheUndoBytesInFileOrder) {
  Patch p = vector_patch(3, true, false, false);
  // Writes 1 2 3 4 over 0x10 to 0x13.
  p.records = {ppf_test::record_on(kOriginal, 0x10, {1, 2, 3, 4}, true)};
  Data after_first = kOriginal;
  std::copy_n(p.records[0].bytes.begin(), 4, after_first.begin() + 0x10);
  // Its undo bytes come from the image after the first record: 3 4 at 0x12 and 0x13, then the
  // original's 0x14. Checked against the untouched image they would not match, so the reader must
  // write each record before it checks the next. The result from 0x10 is 1 2 9 9 9.
  p.records.push_back(ppf_test::record_on(after_first, 0x12, {9, 9, 9}, true));
  Data expected = after_first;
  std::fill_n(expected.begin() + 0x12, 3, 9);
  const Applied r = run(ppf_test::write(p), kOriginal);
  EXPECT_TRUE(r.fit.ok()) << reason_name(r.fit.reason);
  ASSERT_TRUE(r.problem.ok()) << reason_name(r.problem.reason);
  EXPECT_EQ(r.out, expected);
}

// 3.0's GI images keep their block from 0x80A0.
TEST(PpfImages, TheGiBlockIsReadFromItsOwnOffset) {
  Patch p = vector_patch(3, false, true, false);
  p.image_type = 1;
  p.block = ppf_test::block_of(kOriginal, 0x80A0);
  EXPECT_TRUE(run(ppf_test::write(p), kOriginal).problem.ok());
  // The block of the BIN offset under the GI flag must be refused; without this half, a reader
  // that ignored the flag and one that honoured it would be harder to tell apart.
  p.block = ppf_test::block_of(kOriginal, 0x9320);
  EXPECT_EQ(run(ppf_test::write(p), kOriginal).problem.reason, Reason::SourceMismatch);
}

TEST(PpfRead, TheDescription) {
  Patch p = vector_patch(3, false, false, false);
  struct Case {
    const char* what;
    // A std::string because the text may hold a NUL: the second row gives the length 9 (4 + 1 +
    // 4), without which the literal would end at "Name" and the cut at the NUL would go untested.
    std::string description;
    bool diz;
    std::string diz_text;
    // Only the line end at the tail goes; the one between two lines stays. An empty FILE_ID.DIZ
    // still wins over the header, so the result is empty and not "Header".
    std::string expected;
  } cases[] = {
      {"the header's, its padding trimmed", "Fan translation", false, "", "Fan translation"},
      {"the header's, up to its first NUL", std::string("Name\0junk", 9), false, "", "Name"},
      {"FILE_ID.DIZ over the header's", "Header", true, "Line one\r\nLine two\r\n", "Line one\r\nLine two"},
      {"an empty FILE_ID.DIZ", "Header", true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One patch is reused for all rows, so each row must set all three fields or it would inherit
    // the last row's.
    p.description = c.description;
    p.diz = c.diz;
    p.diz_text = c.diz_text;
    const PatchFacts facts = kPpf.read(view(ppf_test::write(p)));
    ASSERT_TRUE(facts.problem.ok()) << reason_name(facts.problem.reason);
    EXPECT_EQ(facts.description, c.expected);
  }
}

// Bytes a FILE_ID.DIZ marker spells inside record data are record data.
TEST(PpfRead, MarkersInsideRecordsAreData) {
  Patch p = vector_patch(3, false, false, false);
  const std::string begin = "@BEGIN_FILE_ID.DIZ";
  // The 18 marker bytes are the record's data and also the end of the file. No end marker follows,
  // so no block is found, and the record reads whole, so the check for a cut block is never
  // reached.
  p.records = {Record{0x100, Data(begin.begin(), begin.end()), 0, 0, {}, -1}};
  const Applied r = run(ppf_test::write(p), kOriginal);
  ASSERT_TRUE(r.problem.ok()) << reason_name(r.problem.reason);
  EXPECT_EQ(r.facts.pieces, 1u);
  EXPECT_EQ(Data(r.out.begin() + 0x100, r.out.begin() + 0x100 + 18), Data(begin.begin(), begin.end()));
}

// What the reader must refuse, one fault a row, and where it says it is.
TEST(PpfRead, TableOfMalformedPatches) {
  auto v = [](int version, bool diz = false) { return vector_patch(version, false, version == 2, diz); };
  // Takes the patch by value, lets the row spoil one field and writes it out, so no row affects
  // another.
  auto with = [](Patch p, auto edit) {
    edit(p);
    return ppf_test::write(p);
  };
  auto text = [](const std::string& s) { return Data(s.begin(), s.end()); };
  // Where the records begin: 3.0 without its block, and 2.0 with it.
  const std::size_t records3 = 0x3C, records2 = 0x43C;
  struct Case {
    const char* what;
    Data patch;
    Reason reason;
    // The reader reports the start of the failing record or field, not the byte where it ran out.
    // For the FILE_ID.DIZ rows in 3.0, the end marker stands at records3 + 12 (the record) + 18
    // (begin marker) + 2 ("Hi"); the length over 3072 is reported 16 bytes past the end marker's
    // start, at the length field.
    std::uint64_t at;
  } cases[] = {
      {"an empty file", {}, Reason::Truncated, 0},
      {"cut inside the magic", text("PPF3"), Reason::Truncated, 0},
      {"another magic", text("PPF40\x03"), Reason::Malformed, 0},
      {"cut before the method", text("PPF30"), Reason::Truncated, 0},
      {"cut inside the 3.0 header", text("PPF30\x02TEST"), Reason::Truncated, 0},
      {"1.0 cut inside its description", head(ppf_test::write(v(1)), 40), Reason::Truncated, 0},
      {"2.0 cut inside its block", head(ppf_test::write(v(2)), 0x100), Reason::Truncated, 0},
      {"1.0 with method 1", with(v(1), [](Patch& p) { p.method = 1; }), Reason::Malformed, 5},
      {"2.0 with method 0 (1.0's)", with(v(2), [](Patch& p) { p.method = 0; }), Reason::Malformed, 5},
      {"3.0 with method 1 (2.0's)", with(v(3), [](Patch& p) { p.method = 1; }), Reason::Malformed, 5},
      {"3.0 imagetype 2", with(v(3), [](Patch& p) { p.image_type = 2; }), Reason::Malformed, 0x38},
      {"3.0 blockcheck 2", with(v(3), [](Patch& p) { p.block_check = 2; }), Reason::Malformed, 0x39},
      {"3.0 undo 2", with(v(3), [](Patch& p) { p.undo = 2; }), Reason::Malformed, 0x3A},
      {"2.0 count 0", with(v(2), [](Patch& p) { p.records[0] = Record{0x10, {}, 1, 2, {}, -1}; }), Reason::Malformed,
       records2},
      {"3.0 count 0", with(v(3), [](Patch& p) { p.records[0] = Record{0x10, {}, 1, 2, {}, -1}; }), Reason::Malformed,
       records3},
      {"1.0 fill of 0 bytes", with(v(1), [](Patch& p) { p.records[0] = Record{0x10, {}, 1, 0, {}, -1}; }),
       Reason::Malformed, 0x38},
      {"3.0 offset of 2^63", with(v(3), [](Patch& p) { p.records[0].offset = std::uint64_t{1} << 63; }),
       Reason::Malformed, records3},
      {"3.0 offset past the largest target",
       with(v(3), [](Patch& p) { p.records[0].offset = kMaxTargetSize - 2; }), Reason::TooLarge, records3},
      {"2.0 record past the largest target: offset 0xFFFFFFFF",
       with(v(2), [](Patch& p) { p.records[0].offset = 0xFFFFFFFF; }), Reason::TooLarge, records2},
      {"3.0 count past the file's end", with(v(3), [](Patch& p) { p.records[0].count = 4; }), Reason::Truncated,
       records3},
      {"3.0 FILE_ID.DIZ length over 3072",
       with(v(3, true), [](Patch& p) { p.diz_text = std::string(3073, 'x'); }), Reason::Malformed,
       records3 + 12 + 18 + 3073 + 16},
      {"3.0 FILE_ID.DIZ length larger than the text", with(v(3, true), [](Patch& p) { p.diz_length = 3; }),
       Reason::Malformed, records3 + 12 + 18 + 2},
      {"3.0 FILE_ID.DIZ length past the file's start", with(v(3, true), [](Patch& p) { p.diz_length = 3000; }),
       Reason::Malformed, records3 + 12 + 18 + 2},
      {"2.0 FILE_ID.DIZ with a 2-byte length", with(v(2, true), [](Patch& p) { p.diz_length_size = 2; }),
       Reason::Unsupported, records2 + 8 + 18 + 2},
      {"3.0 FILE_ID.DIZ with a 4-byte length", with(v(3, true), [](Patch& p) { p.diz_length_size = 4; }),
       Reason::Unsupported, records3 + 12 + 18 + 2},
      {"1.0 with a FILE_ID.DIZ, which it does not have", with(v(1, true), [](Patch&) {}), Reason::TrailingData,
       0x38 + 8},
      {"3.0, stray bytes after the records", with(v(3), [](Patch&) {}), Reason::Truncated, records3 + 12},
  };
  // The last row: three bytes that are no record after the last one.
  Data& stray = cases[std::size(cases) - 1].patch;
  // A 3.0 record needs at least 9 bytes, offset and count, so three cannot begin one. They are
  // added to whichever row stands last, so new rows must go before it.
  stray.insert(stray.end(), {1, 2, 3});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Applied r = run(c.patch, kOriginal);
    EXPECT_EQ(r.facts.problem.reason, c.reason) << reason_name(r.facts.problem.reason);
    EXPECT_EQ(r.facts.problem.at, c.at);
    // apply must give the same reason as read. The image is a good one, so the refusal can come
    // only from the patch.
    EXPECT_EQ(r.problem.reason, c.reason);
    EXPECT_TRUE(r.out.empty());
  }
}

// Every cut of a valid patch of each version: a cut at a record's end is a
// whole patch of fewer records (PPF has no count nor end marker); every
// other cut is refused, as a cut, except the 2.0 cut that leaves the end
// marker where a 2-byte length would put it.
TEST(PpfRead, EveryCutIsTold) {
  struct Case {
    const char* what;
    Patch patch;
  } cases[] = {
      {"1.0, a record and a fill", vector_patch(1, false, false, false)},
      {"2.0 with a FILE_ID.DIZ", vector_patch(2, false, true, true)},
      {"3.0 with undo and a FILE_ID.DIZ", vector_patch(3, true, false, true)},
      {"3.0 with the block", vector_patch(3, false, true, false)},
  };
  // Only 1.0 has the fill form, so only this case gets one; it ends with three records and the
  // others with two.
  cases[0].patch.records.push_back(Record{0x20, {}, 0xFF, 0x10, {}, -1});
  // Two or more records are needed for a boundary that lies between records and not just at the
  // header's end.
  for (Case& c : cases) c.patch.records.push_back(ppf_test::record_on(kOriginal, 0x40, {1, 2}, c.patch.undo));
  for (const Case& c : cases) {
    const Data whole = ppf_test::write(c.patch);
    // The record boundaries: the header's end, then each record's.
    Patch bare = c.patch;
    // The boundaries are measured without the FILE_ID.DIZ block. A cut that removes exactly that
    // block is then a boundary too, as nothing is left to show that it existed.
    bare.diz = false;
    std::vector<std::size_t> ends;
    // Starts at 0: a bare header with no records is a whole patch. For 3.0 with undo the ends are
    // 60, 75 (8 + 1 + 3 + 3 more) and 88 (8 + 1 + 2 + 2 more).
    for (std::size_t n = 0; n <= bare.records.size(); ++n) {
      Patch part = bare;
      part.records.resize(n);
      ends.push_back(ppf_test::write(part).size());
    }
    for (std::size_t n = 0; n < whole.size(); ++n) {
      SCOPED_TRACE(std::string(c.what) + ", cut at " + std::to_string(n));
      const Data cut = head(whole, n);
      const Applied r = run(cut, kOriginal);
      const bool boundary = std::find(ends.begin(), ends.end(), n) != ends.end();
      // Two bytes off the end leave two of the four length bytes after the end marker, just as a
      // 2-byte length would. The 3.0 case has no such cut, since its length is the shorter one.
      const bool other_width = c.patch.version == 2 && c.patch.diz && n == whole.size() - 2;
      const Reason expected = boundary ? Reason::None : other_width ? Reason::Unsupported : Reason::Truncated;
      EXPECT_EQ(r.facts.problem.reason, expected) << reason_name(r.facts.problem.reason);
      if (expected == Reason::None) {
        // The original fits every shortened patch: the records that remain are whole, and a patch
        // with none gives None as well.
        EXPECT_TRUE(r.problem.ok());
      } else {
        EXPECT_TRUE(r.out.empty());
      }
    }
  }
}

}  // namespace
}  // namespace ovp
