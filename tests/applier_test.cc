// OVPFIX end to end: the built program, its exact output and the image bytes
// it leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "programs/ovpfix/applier.h"
#include "common/platform.h"
#include "tests/support.h"

namespace ovp::test {
namespace {

const std::string kFix = OVPFIX_PATH;

// The expected text is spelled out here rather than taken from the program's own tables, so that a
// changed message fails the tests.
const std::string kUsage = banner("OVPFIX") +
                           "OVPFIX <options>\n"
                           " -1 <Filename>      : File 1 / Original File\n"
                           " -2 <Filename>      : File 2 / OVP File\n"
                           " -f                 : Force Patching Over Incorrect Image\n"
                           " -q                 : Quiet Mode\n";
// The complaint comes before the banner and does not name the letter; the letter appears only on
// the error stream, which a case checks through `err`.
const std::string kUnknown = "Unknown option ?\n" + kUsage;
// The description fills a field of 50 bytes (7 to 56 of the patch), so "Test" is shown with the 46
// spaces that pad it.
const std::string kShown = banner("OVPFIX") + "Description : Test" + std::string(46, ' ') + "\n";

// The record offsets and target sizes below are chosen against this length: 1000 is the first
// position past the end.
const Bytes kImage = make_image(1000, 3);

// The shared fixtures (tests/support.h) on kImage.
Bytes front(const std::function<void(Front&)>& edit = {}) { return test_front(kImage, edit); }
// Its records cover positions 100 to 102 and 500 to 509; ImagesTooShortForTheirFields builds its
// expected image from these ranges.
Bytes good_patch() { return two_record_patch(kImage); }
Bytes patched_image() { return two_records_applied(kImage); }

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One run of the program: the two files it finds, its arguments, and what it must print, return
// and leave behind.
struct Case {
  const char* what;
  std::vector<std::string> args;  // "img" and "patch" name the files below
  Bytes image;
  Bytes patch;
  int status;
  std::string out;
  // Compared whole, so a wrong length fails as well as a wrong byte. For a refused patch this is
  // the starting image again.
  Bytes image_after;
  // Empty unless a case says otherwise, so the other cases also require that nothing reaches the
  // error stream.
  std::string err = "";
};

// Each case gets a directory and files of its own, so no case sees an image that an earlier one
// patched. The checks are EXPECTs: one mismatch hides neither the rest of its case nor the cases
// after it, and the trace names the case.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.path("img"), c.image);
    write_file(dir.path("patch"), c.patch);
    // The arguments name the files without a directory, so the program has to run inside the
    // case's own.
    const Outcome r = run_process(kFix, c.args, dir.root());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(dir.path("img")), c.image_after);
    EXPECT_EQ(read_file(dir.path("patch")), c.patch) << "the patch is only read";
  }
}

const std::vector<std::string> kArgs = {"-1", "img", "-2", "patch"};
// Puts the flags ahead of the two paths, so args({"-f"}) gives -f -1 img -2 patch.
std::vector<std::string> args(std::initializer_list<std::string> flags) {
  std::vector<std::string> a(flags);
  a.insert(a.end(), kArgs.begin(), kArgs.end());
  return a;
}

TEST(OvpfixCommandLine, OptionsAndProbes) {
  const Bytes g = good_patch(), done = patched_image();
  // Exactly two paths are wanted, one of each kind: -2 given twice makes three, and -1 given twice
  // makes two but leaves the patch unnamed. Usage is printed even after -q. A plain word ends the
  // options, so one in front hides them all, while one behind is harmless. In "-qf1img" the
  // letters q and f are flags and the rest of the word is the path of -1. An image that cannot be
  // opened ends the run before the banner; an unreadable patch ends it after.
  run_cases({
      {"no arguments", {}, kImage, g, 1, kUsage, kImage},
      {"only -1", {"-1", "img"}, kImage, g, 1, kUsage, kImage},
      {"-2 twice: three paths", {"-1", "img", "-2", "patch", "-2", "patch"}, kImage, g, 1, kUsage, kImage},
      {"-1 twice, -2 never", {"-1", "img", "-1", "img"}, kImage, g, 1, kUsage, kImage},
      {"unknown letter after -q", {"-q", "-x", "-1", "img", "-2", "patch"}, kImage, g, 1, kUnknown, kImage,
       "OVPFIX: illegal option -- x\n"},
      {"unknown letter before valid paths", {"-z", "-1", "img", "-2", "patch"}, kImage, g, 1, kUnknown,
       kImage, "OVPFIX: illegal option -- z\n"},
      {"-2 without its path", {"-1", "img", "-2"}, kImage, g, 1, kUnknown, kImage,
       "OVPFIX: option requires an argument -- 2\n"},
      {"a plain word first", {"img", "-1", "img", "-2", "patch"}, kImage, g, 1, kUsage, kImage},
      {"-1 takes -2 as its path", {"-1", "-2", "patch"}, kImage, g, 1, kUsage, kImage},
      {"a word after the options is ignored", {"-1", "img", "-2", "patch", "more"}, kImage, g, 0, kShown, done},
      {"grouped, with paths attached", {"-qf1img", "-2patch"}, kImage, g, 0, "", done},
      {"missing image", {"-1", "none", "-2", "patch"}, kImage, g, 1, "", kImage},
      {"a folder as image", {"-1", ".", "-2", "patch"}, kImage, g, 1, "", kImage},
      {"missing patch", {"-1", "img", "-2", "none"}, kImage, g, 1, "", kImage},
      {"a folder as patch", {"-1", "img", "-2", "."}, kImage, g, 1, banner("OVPFIX") + "Read Failed\n",
       kImage},
      {"the image as its own patch", {"-1", "img", "-2", "img"}, kImage, g, 1,
       banner("OVPFIX") + "Not a Valid Patch File\n", kImage},
      {"a normal run", kArgs, kImage, g, 0, kShown, done},
      {"a normal run, quiet", args({"-q"}), kImage, g, 0, "", done},
  });
}

// The signature is in bytes 0 to 4, the patch type in byte 5 and the encoding method in byte 6.
// All three are judged before the description is shown, so a refusal prints the banner and one
// message. Here -f waives none of them, and -q drops the banner but not the message.
TEST(OvpfixVerification, PatchHeader) {
  const std::string b = banner("OVPFIX");
  const Bytes g = good_patch();
  // The description starts at byte 7, so this clears its third character: "Te" is shown, without
  // the padding that would have followed.
  Bytes zero_in_description = with_byte(g, 7 + 2, 0);
  run_cases({
      {"signature", kArgs, kImage, with_byte(g, 4, 'O'), 1, b + "Not a Valid Patch File\n", kImage},
      {"signature, quiet and forced", args({"-q", "-f"}), kImage, with_byte(g, 4, 'O'), 1,
       "Not a Valid Patch File\n", kImage},
      {"signature in lower case", kArgs, kImage, with_byte(g, 0, 'o'), 1, b + "Not a Valid Patch File\n",
       kImage},
      {"patch type 2", args({"-f"}), kImage, with_byte(g, 5, 2), 1, b + "Unable to Process Patch File\n",
       kImage},
      {"patch type 0, quiet", args({"-q"}), kImage, with_byte(g, 5, 0), 1, "Unable to Process Patch File\n",
       kImage},
      {"encoding method 1", args({"-f"}), kImage, with_byte(g, 6, 1), 1, b + "Unknown or New Encoding Method\n",
       kImage},
      {"a zero byte ends the shown description", kArgs, kImage, zero_in_description, 0,
       b + "Description : Te\n", patched_image()},
  });
}

TEST(OvpfixVerification, ImageBlockAgainstTheImage) {
  const std::string b = banner("OVPFIX");
  const Bytes g = good_patch(), done = patched_image();
  const Bytes swapped = pair_swap(kImage);
  // The assignment replaces the whole front, description included, so "Test" has to be set after
  // it for the output to match kShown.
  Bytes swapped_patch = front([&](Front& f) { f = front_for(swapped, 1000); f.description = "Test"; });
  add_data_record(swapped_patch, 100, {1, 2, 3});
  Bytes swapped_done = swapped;
  // Records land in the file's own byte order: the three bytes stand at 100 to 102 as the patch
  // gives them, not swapped in pairs.
  swapped_done[100] = 1, swapped_done[101] = 2, swapped_done[102] = 3;
  Bytes unordered = kImage;  // neither signature: read as BigEndian
  unordered[0] = unordered[1] = unordered[2] = unordered[3] = 0;
  Bytes unordered_done = patched_image();
  // The records do not reach the first four bytes, so the cleared signature is still there after
  // patching.
  unordered_done[0] = unordered_done[1] = unordered_done[2] = unordered_done[3] = 0;
  // Offsets in the patch: one format byte, two of cartridge ID, one of country and eight of
  // checksum (61 to 68), which ends just before the reserved bytes at 69.
  const std::size_t kFormat = 57, kId = 58, kCountry = 60, kSum = 61;
  // The checksum case clears only the last of the eight bytes, so a comparison that stopped early
  // would miss it. It needs that byte to be non-zero in the good patch.
  const Bytes bad_country = with_byte(g, kCountry, 'J'), bad_sum = with_byte(g, kSum + 7, 0);
  const Bytes both_bad = with_byte(bad_country, kSum, 0);
  // The checks run in the order format, cartridge ID, country, checksum, and the first that is not
  // waived ends the run; with both of the last two wrong and no -f, only the country is reported.
  // -f waives those two and still prints their messages, but never the format or the ID. Format
  // byte 0 asks for a PairSwapped image and 1 for a BigEndian one, while 2 and 255 accept either.
  // Under -q the checksum message alone is dropped, though the status stays 1.
  run_cases({
      {"BigEndian image, its own patch", kArgs, kImage, g, 0, kShown, done},
      {"PairSwapped image, its own patch", kArgs, swapped, swapped_patch, 0, kShown, swapped_done},
      {"PairSwapped patch on the BigEndian image", args({"-f"}), kImage, with_byte(g, kFormat, 0), 1,
       kShown + "Image is in the wrong format\n", kImage},
      {"BigEndian patch on the PairSwapped image", args({"-f", "-q"}), swapped, g, 1,
       "Image is in the wrong format\n", swapped},
      {"format byte 2, BigEndian image", kArgs, kImage, with_byte(g, kFormat, 2), 0, kShown, done},
      {"format byte 255, PairSwapped image", kArgs, swapped, with_byte(swapped_patch, kFormat, 255), 0, kShown,
       swapped_done},
      {"neither order, format byte 1", kArgs, unordered, g, 0, kShown, unordered_done},
      {"neither order, format byte 0", kArgs, unordered, with_byte(g, kFormat, 0), 1,
       kShown + "Image is in the wrong format\n", unordered},
      {"cartridge ID", args({"-f"}), kImage, with_byte(g, kId + 1, 'C'), 1, kShown + "Not the Same Image\n",
       kImage},
      {"cartridge ID, quiet", args({"-q"}), kImage, with_byte(g, kId, 'C'), 1, "Not the Same Image\n", kImage},
      {"country", kArgs, kImage, bad_country, 1, kShown + "Wrong Country\n", kImage},
      {"country, quiet", args({"-q"}), kImage, bad_country, 1, "Wrong Country\n", kImage},
      {"country, forced", args({"-f"}), kImage, bad_country, 0, kShown + "Wrong Country\n", done},
      {"country, forced and quiet", args({"-fq"}), kImage, bad_country, 0, "Wrong Country\n", done},
      {"checksum", kArgs, kImage, bad_sum, 1, kShown + "Incorrect Image\n", kImage},
      {"checksum, quiet", args({"-q"}), kImage, bad_sum, 1, "", kImage},
      {"checksum, forced", args({"-f"}), kImage, bad_sum, 0, kShown + "Incorrect Image\n", done},
      {"checksum, forced and quiet", args({"-f", "-q"}), kImage, bad_sum, 0, "", done},
      {"country and checksum, forced", args({"-f"}), kImage, both_bad, 0,
       kShown + "Wrong Country\nIncorrect Image\n", done},
      {"country and checksum, not forced", kArgs, kImage, both_bad, 1, kShown + "Wrong Country\n", kImage},
  });
}

// An image in little-endian words (.n64) fits no patch, and -f does not
// waive it: read as BigEndian, the records would land in word-swapped bytes.
// The homebrew image's identity (cartridge ID 00 00, country 00) reads the
// same in either order, so only the checksum would tell it otherwise.
TEST(OvpfixVerification, LittleEndianWordsAreTheWrongFormat) {
  const Bytes words = word_swap(kImage);
  const Bytes g = good_patch();
  Bytes homebrew = kImage;
  // Clears the whole word, not just the ID and country at 0x3C to 0x3E: reversing the word would
  // otherwise bring byte 0x3F to the place of the ID.
  for (std::size_t i = 0x3C; i < 0x40; ++i) homebrew[i] = 0;
  // Made for the homebrew image itself, so its ID and country match and cannot be what refuses the
  // swapped form.
  Bytes homebrew_patch = front([&](Front& f) { f = front_for(homebrew, 1000); f.description = "Test"; });
  add_data_record(homebrew_patch, 100, {1, 2, 3});
  const Bytes homebrew_words = word_swap(homebrew);
  // Read as BigEndian, the word-swapped homebrew image would fail the checksum alone.
  ASSERT_NE(Bytes(homebrew_words.begin() + 0x10, homebrew_words.begin() + 0x18),
            Bytes(homebrew.begin() + 0x10, homebrew.begin() + 0x18));
  // Kept without the banner and description, because the quiet cases expect this line alone.
  const std::string wrong = "Image is in the wrong format\n";
  run_cases({
      {"the .n64 form of the patch's image", kArgs, words, g, 1, kShown + wrong, words},
      {"forced", args({"-f"}), words, g, 1, kShown + wrong, words},
      {"forced and quiet", args({"-f", "-q"}), words, g, 1, wrong, words},
      {"quiet", args({"-q"}), words, g, 1, wrong, words},
      {"a PairSwapped patch", args({"-f"}), words, with_byte(g, 57, 0), 1, kShown + wrong, words},
      {"format byte 2, which lets either order pass", args({"-f"}), words, with_byte(g, 57, 2), 1,
       kShown + wrong, words},
      {"homebrew: only the checksum would differ, forced", args({"-f"}), homebrew_words, homebrew_patch, 1,
       kShown + wrong, homebrew_words},
      {"homebrew: forced and quiet", args({"-fq"}), homebrew_words, homebrew_patch, 1, wrong, homebrew_words},
  });
}

TEST(OvpfixVerification, ImagesTooShortForTheirFields) {
  const std::string b = banner("OVPFIX");
  // Three bytes are one short of a signature. The ID takes 0x3C and 0x3D and the country 0x3E, so
  // a cut at 0x3D leaves half an ID, and one at 0x3E leaves the ID whole but no country.
  const Bytes three = cut(kImage, 3), no_id = cut(kImage, 0x3D), no_country = cut(kImage, 0x3E);
  Bytes grown_no_country = no_country;
  grown_no_country.resize(1000, 0);
  Bytes g = good_patch();
  // The forced run on the 62-byte image keeps bytes 0 to 61, grows the file to 1000 with zeros and
  // writes both records. What is left of the full result is therefore zero at 62 to 99, 103 to 499
  // and 510 to 999.
  Bytes done_from_short = patched_image();
  std::fill(done_from_short.begin() + 0x3E, done_from_short.begin() + 100, 0);
  std::fill(done_from_short.begin() + 103, done_from_short.begin() + 500, 0);
  std::fill(done_from_short.begin() + 510, done_from_short.end(), 0);
  // An image too short for a signature is refused even with format byte 2, unlike a longer one
  // with an unknown signature, which is read as BigEndian. A missing ID cannot be forced; a
  // missing country can.
  run_cases({
      {"three bytes", args({"-f"}), three, g, 1, kShown + "Image is in the wrong format\n", three},
      {"three bytes, format byte 2", args({"-f"}), three, with_byte(g, 57, 2), 1,
       kShown + "Image is in the wrong format\n", three},
      {"no cartridge ID", args({"-f"}), no_id, g, 1, kShown + "Not the Same Image\n", no_id},
      {"no country code", kArgs, no_country, g, 1, kShown + "Wrong Country\n", no_country},
      {"no country code, forced", args({"-f"}), no_country, g, 0, kShown + "Wrong Country\n", done_from_short},
      {"empty image", args({"-q"}), {}, g, 1, "Image is in the wrong format\n", {}},
  });
}

TEST(OvpfixVerification, PatchEndsInsideItsFront) {
  const std::string b = banner("OVPFIX");
  const Bytes g = good_patch();
  const std::string truncated = "Patch File is Truncated\n";
  // Printed under -q as well, there without the banner in front.
  run_cases({
      {"empty patch", kArgs, kImage, {}, 1, b + "Not a Valid Patch File\n", kImage},
      {"half a signature", kArgs, kImage, cut(g, 3), 1, b + "Not a Valid Patch File\n", kImage},
      {"signature only", kArgs, kImage, cut(g, 5), 1, b + truncated, kImage},
      {"a wrong type, then the end", kArgs, kImage, cut(with_byte(g, 5, 9), 6), 1,
       b + "Unable to Process Patch File\n", kImage},
      {"no encoding method", args({"-q"}), kImage, cut(g, 6), 1, truncated, kImage},
      {"inside the description: nothing shown", kArgs, kImage, cut(g, 30), 1, b + truncated, kImage},
      {"no ImageBlock", kArgs, kImage, cut(g, 57), 1, kShown + truncated, kImage},
      {"inside the checksum", args({"-f"}), kImage, cut(g, 65), 1, kShown + truncated, kImage},
      {"inside the reserved bytes", kArgs, kImage, cut(g, 72), 1, kShown + truncated, kImage},
      {"inside the TargetSize", kArgs, kImage, cut(g, 76), 1, kShown + truncated, kImage},
      {"no records at all", kArgs, kImage, cut(g, 78), 0, kShown, kImage},
  });
}

TEST(OvpfixSize, CutPadOrLeave) {
  // A front with no records, so that only the target size acts on the image.
  auto sized = [](std::int32_t size) { return front([=](Front& f) { f.target_size = size; }); };
  Bytes padded = kImage;
  padded.insert(padded.end(), {0, 0, 0, 0});
  Bytes pad_then_record = cat(sized(1004), {});
  // Position 1002 exists only after the padding, so the size has to be applied before the records.
  add_data_record(pad_then_record, 1002, {7});
  Bytes padded_with_record = padded;
  padded_with_record[1002] = 7;
  Bytes cut_then_grow = sized(600);
  add_data_record(cut_then_grow, 700, {9});  // a record beyond the new end grows the image again
  // The bytes from 600 to 699 come back as zeros, not as the image's old ones: the cut is real,
  // and the record at 700 then grows the file to 701.
  Bytes regrown = cut(kImage, 600);
  regrown.resize(701, 0);
  regrown[700] = 9;
  // Cut into the cartridge header, whose bytes are written last: a record
  // past the new end there, and one before it.
  Bytes cut_into_header = sized(40);
  add_data_record(cut_into_header, 50, {1, 2});
  add_data_record(cut_into_header, 10, {3});
  Bytes header_regrown = cut(kImage, 40);
  // The record of two bytes at 50 ends at 52, which becomes the new length; 40 to 49 are zeros.
  header_regrown.resize(52, 0);
  header_regrown[50] = 1, header_regrown[51] = 2, header_regrown[10] = 3;
  // The size is a signed 32-bit number. Zero is a valid size and leaves an empty image, while a
  // negative one is refused after the description is shown, with the image untouched. -q does not
  // hide that message.
  run_cases({
      {"same size", kArgs, kImage, sized(1000), 0, kShown, kImage},
      {"four bytes more", kArgs, kImage, sized(1004), 0, kShown, padded},
      {"padding, then a record in it", kArgs, kImage, pad_then_record, 0, kShown, padded_with_record},
      {"smaller", kArgs, kImage, sized(600), 0, kShown, cut(kImage, 600)},
      {"zero", args({"-q"}), kImage, sized(0), 0, "", {}},
      {"cut, then a record past the end", kArgs, kImage, cut_then_grow, 0, kShown, regrown},
      {"cut into the header, then records there", kArgs, kImage, cut_into_header, 0, kShown, header_regrown},
      {"2^31 reads as negative", kArgs, kImage, sized(INT32_MIN), 1, kShown + "Trunacte Failed\n", kImage},
      {"-1, quiet", args({"-q"}), kImage, sized(-1), 1, "Trunacte Failed\n", kImage},
  });
}

TEST(OvpfixRecords, FillDataOverlapAndTheEnd) {
  Bytes fills = front();
  add_fill_record(fills, 10, 0xAA, 0);    // writes nothing
  add_fill_record(fills, 2000, 0xBB, 0);  // beyond the end: writes nothing, no growth
  // The longest fill here, 255 bytes, covers 200 to 454.
  add_fill_record(fills, 200, 0xCC, 255);
  Bytes fills_done = kImage;
  std::fill(fills_done.begin() + 200, fills_done.begin() + 455, 0xCC);

  Bytes beyond = front();
  // Covers 990 to 1009, so the fill itself grows the image by ten bytes. The data record then
  // starts past that new end, and the gap from 1010 to 1099 must read as zeros.
  add_fill_record(beyond, 990, 0xDD, 20);  // runs past the end
  add_data_record(beyond, 1100, {1, 2});   // starts past the end
  Bytes beyond_done = kImage;
  beyond_done.resize(1102, 0);
  std::fill(beyond_done.begin() + 990, beyond_done.begin() + 1010, 0xDD);
  beyond_done[1100] = 1, beyond_done[1101] = 2;

  Bytes long_record = front();
  Bytes data255(255);
  // The values 0 to 254 are all different, so a byte that is lost or shifted shows up in the
  // comparison.
  for (int i = 0; i < 255; ++i) data255[i] = static_cast<std::uint8_t>(i);
  add_data_record(long_record, 700, data255);
  Bytes long_done = kImage;
  std::copy(data255.begin(), data255.end(), long_done.begin() + 700);

  // Each record overlaps the one before from another side: the fill takes 302 to 305 and so the
  // tail of the first record, then the last record takes 299 and 300. Only 301 keeps its 1.
  Bytes overlap = front();
  add_data_record(overlap, 300, {1, 1, 1, 1});
  add_fill_record(overlap, 302, 9, 4);
  add_data_record(overlap, 299, {5, 5});
  Bytes overlap_done = kImage;
  overlap_done[299] = 5, overlap_done[300] = 5, overlap_done[301] = 1;
  for (int i = 302; i < 306; ++i) overlap_done[i] = 9;

  // A fill of 0 after records that made the write-back area read the image.
  Bytes empty_fill = front();
  add_data_record(empty_fill, 100, {1});
  add_data_record(empty_fill, 300, {2});
  // One empty fill lies far past the end and the next lies before the bytes already written;
  // neither may change a byte or the length.
  add_fill_record(empty_fill, 5000, 0xEE, 0);
  add_fill_record(empty_fill, 20, 0xEE, 0);
  Bytes empty_fill_done = kImage;
  empty_fill_done[100] = 1, empty_fill_done[300] = 2;

  // One or three stray bytes are fewer than the five of a record's head (offset and length), so
  // they count as the end of the patch and the run still succeeds.
  run_cases({
      {"fills of 0 and 255", kArgs, kImage, fills, 0, kShown, fills_done},
      {"fills of 0 near written records", kArgs, kImage, empty_fill, 0, kShown, empty_fill_done},
      {"records past the end", kArgs, kImage, beyond, 0, kShown, beyond_done},
      {"a DataRecord of 255 bytes", kArgs, kImage, long_record, 0, kShown, long_done},
      {"the later record wins", kArgs, kImage, overlap, 0, kShown, overlap_done},
      {"one stray byte", kArgs, kImage, cat(good_patch(), {1}), 0, kShown, patched_image()},
      {"three stray bytes", kArgs, kImage, cat(good_patch(), {1, 2, 3}), 0, kShown, patched_image()},
  });
}

// Runs the applier inside the test process, because the replaced truncate call would not reach a
// separate program.
TEST(OvpfixSize, AFailedTruncationEndsTheRunWithTheImageAsItWas) {
  TempDir dir;
  write_file(dir.path("img"), kImage);
  Bytes shrink = front([](Front& f) { f.target_size = 500; });
  // Gives the run something to write, so that a record applied despite the failure could show in
  // the image.
  add_data_record(shrink, 10, {1});
  write_file(dir.path("patch"), shrink);
  set_truncate_call([](const char*, std::int64_t) { return false; });
  // The program name is passed as the first argument, as a started process would have it, and the
  // paths are full ones because the working directory is not the temporary one.
  const Outcome r = run_in_process(applier::run, {"OVPFIX", "-q", "-1", dir.path("img"), "-2", dir.path("patch")});
  // Taken back before the checks, so that the failing call does not stay in force for later tests
  // in this process.
  set_truncate_call(nullptr);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Trunacte Failed\n");
  EXPECT_EQ(read_file(dir.path("img")), kImage);
}

}  // namespace
}  // namespace ovp::test
