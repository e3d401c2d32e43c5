// OVPINFO end to end: the built program's exact output and status, held
// against OVPFIX's status and message on a copy of the same pair of files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cartridge/layout.h"
#include "tests/model.h"
#include "tests/support.h"

namespace ovp::test {
namespace {

// The three program paths are macros, so the tests run the built binaries as separate processes
// and see just their output and exit status.
const std::string kInfo = OVPINFO_PATH;
const std::string kFix = OVPFIX_PATH;
const std::string kMake = OVPMAKE_PATH;

// The usage text as printed on standard output, banner included. Tests compare the whole string,
// so a changed space in the help text fails them.
const std::string kUsage = banner("OVPINFO") +
                           "OVPINFO <options>\n"
                           " -1 <Filename>      : File 1 / Image File\n"
                           " -2 <Filename>      : File 2 / OVP File\n"
                           " -j                 : JSON Output\n"
                           " -q                 : Verdict Line Only\n";

// The base image that most cases start from. The expected texts below fix what it holds: BigEndian
// layout, cartridge ID "AB", country E, checksum 11223344 55667788 in the header from 0x10. A
// change to its size or seed means changing those texts too.
const Bytes kImage = make_image(1000, 3);


// The shared fixtures (tests/support.h).
Bytes front_of(const Bytes& image, const std::function<void(Front&)>& edit = {}) { return test_front(image, edit); }
// The patch takes its expected layout and identity from the image passed in, so
// good_patch(swapped) is a patch for the PairSwapped layout. Its two records, one data and one
// fill, write 13 bytes between offsets 100 and 509. That is outside the header, so applying it
// leaves the checksum and cartridge ID alone.
Bytes good_patch(const Bytes& image = kImage) { return two_record_patch(image); }
Bytes patched(Bytes image) { return two_records_applied(std::move(image)); }

// OVPFIX's message: the last line it printed behind its banner (and the
// description), as a JSON string, or null when it printed none.
std::string fix_message(const Outcome& fix) {
  // Without the banner at the very start the output is not in the expected form, and the answer is
  // "null", the same as for a run that printed no message.
  std::string out = fix.out;
  const std::string b = banner("OVPFIX");
  if (out.compare(0, b.size(), b) != 0) return "null";
  out.erase(0, b.size());
  // The description line is not a message. Once it is erased, a run that printed nothing else
  // leaves an empty string and counts as having no message.
  if (out.compare(0, 14, "Description : ") == 0) out.erase(0, out.find('\n') + 1);
  if (out.empty()) return "null";
  // Drops the closing newline so that the search below finds the start of the last line. The
  // emptiness test above keeps pop_back off an empty string.
  out.pop_back();
  // With one line left, rfind returns npos, and npos + 1 wraps to 0, so the whole text is taken:
  // "Seek Failed\n" becomes "Seek Failed" in quotes. Nothing is escaped, so this suits messages
  // without quotes or backslashes.
  return "\"" + out.substr(out.rfind('\n') + 1) + "\"";
}

// One image and patch to compare the programs on. `what` is a borrowed pointer used as a trace
// label, so a caller that builds it from a std::string must keep that string alive for the call.
struct Pair {
  const char* what;
  Bytes image;
  Bytes patch;
};

// Runs OVPFIX on a copy of the image and OVPINFO on the image itself, and
// holds OVPINFO's status and named message against OVPFIX's. Neither file
// changes under OVPINFO.
void expect_as_ovpfix(const Pair& c, const std::function<void(TempDir&)>& prepare = {}) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  write_file(dir.path("img"), c.image);
  write_file(dir.path("copy"), c.image);
  write_file(dir.path("patch"), c.patch);
  // Runs after all three files are written and before either program starts, so a case can replace
  // a file with something that is not a regular file.
  if (prepare) prepare(dir);
  // OVPFIX works on "copy" because it writes into its image. If it ran on "img", OVPINFO would
  // then look at an image already changed.
  const Outcome fix = run_process(kFix, {"-1", "copy", "-2", "patch"}, dir.root());
  const Outcome info = run_process(kInfo, {"-j", "-q", "-1", "img", "-2", "patch"}, dir.root());
  EXPECT_EQ(info.status, fix.status) << info.out << fix.out;
  // The status is checked twice: as the exit code of the process above, and here as the number
  // inside the JSON, so the two cannot drift apart.
  EXPECT_EQ(json_value(info.out, "status"), std::to_string(fix.status));
  // Both sides are JSON text: either the word null or a quoted string. A run of OVPFIX without a
  // message must therefore match a null message here.
  EXPECT_EQ(json_value(info.out, "message"), fix_message(fix)) << info.out;
  EXPECT_EQ(info.err, "");
  // `prepare` may have put a folder in this place, and a folder has no bytes to compare.
  if (std::filesystem::is_regular_file(dir.path("img"))) {
    EXPECT_EQ(read_file(dir.path("img")), c.image);
  }
  if (std::filesystem::is_regular_file(dir.path("patch"))) {
    EXPECT_EQ(read_file(dir.path("patch")), c.patch);
  }
}

// Expected output is split by stream: usage on standard output, the option parser's own complaint
// on standard error. No files are written to the temporary folder, so a name such as "a" does not
// exist there. Getting usage, and not a "cannot open" verdict, shows that bad arguments are turned
// down before a file is opened.
TEST(OvpinfoCommandLine, UsageAndOptions) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {"no arguments", {}, kUsage, ""},
      {"-1 twice", {"-1", "a", "-1", "b"}, kUsage, ""},
      {"-2 twice", {"-2", "a", "-2", "b", "-1", "c"}, kUsage, ""},
      {"only flags", {"-j", "-q"}, kUsage, ""},
      {"an unknown letter", {"-x", "-1", "a"}, "Unknown option ?\n" + kUsage, "OVPINFO: illegal option -- x\n"},
      {"-f is OVPFIX's, not ours", {"-f", "-1", "a"}, "Unknown option ?\n" + kUsage, "OVPINFO: illegal option -- f\n"},
      {"-2 without its path", {"-2"}, "Unknown option ?\n" + kUsage, "OVPINFO: option requires an argument -- 2\n"},
      {"a plain word first", {"a", "-1", "a"}, kUsage, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Outcome r = run_process(kInfo, c.args, dir.root());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// A missing file fails at opening, while a folder can be opened and fails at the first read, hence
// the different wording "Read Failed". The last case gives -2 before -1 and still expects the
// image to be named, so the order of checking does not follow the order of the arguments.
TEST(OvpinfoFiles, ThoseThatCannotBeReadAreNamedWithTheReason) {
  TempDir dir;
  write_file(dir.path("img"), kImage);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"a missing image", {"-q", "-1", "none"}, "verdict: cannot open none: No such file or directory\n"},
      {"a missing patch", {"-q", "-2", "none"}, "verdict: cannot open none: No such file or directory\n"},
      {"a folder as the patch", {"-q", "-1", "img", "-2", "."}, "verdict: Read Failed: cannot read .: Is a directory\n"},
      {"both missing: the image first", {"-q", "-2", "p", "-1", "i"}, "verdict: cannot open i: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run_process(kInfo, c.args, dir.root());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
  }
}

// The expected results are not written down here: each pair is run through OVPFIX, and whatever it
// answers is what OVPINFO must answer. The message in a case's label is a trace label and is not
// compared with anything.
TEST(OvpinfoStatus, EqualsOvpfixOnACopyForEveryMessage) {
  const Bytes g = good_patch();
  const Bytes swapped = pair_swap(kImage);
  const Bytes words = word_swap(kImage);
  // Byte positions in the patch front: the layout at 57, the two ID characters at 58 and 59, the
  // country at 60 and the eight checksum bytes at 61 to 68. So kSum + 7 is the last byte of the
  // checksum.
  const std::size_t kFormat = 57, kId = 58, kCountry = 60, kSum = 61;
  // The first record lies inside the image and the second has a negative 32-bit offset, so the
  // failure comes after a record that can be written. Read as unsigned, INT32_MIN + 5 is
  // 2147483653.
  Bytes far = front_of(kImage);
  add_data_record(far, 10, {1});
  add_data_record(far, INT32_MIN + 5, {2});
  Bytes far_fill = front_of(kImage);  // writes nothing, but OVPFIX checks every offset
  add_fill_record(far_fill, -1, 0, 0);
  // The added record announces three data bytes and loses the last one, so the patch ends inside a
  // record and not between two.
  Bytes cut_record = g;
  add_data_record(cut_record, 700, {7, 7, 7});
  cut_record.pop_back();
  Bytes stray = g;
  stray.insert(stray.end(), {1, 2, 3});
  // The patch is built for the unchanged image, so its front expects checksum 11223344 55667788,
  // while its first record turns the first two bytes of that checksum into AA BB.
  Bytes changed_sum = front_of(kImage);  // the patch rewrites the header checksum
  add_data_record(changed_sum, 0x10, {0xAA, 0xBB});
  add_data_record(changed_sum, 300, {9});
  // The image as it stands after changed_sum was applied. Its header no longer has the checksum
  // the patch expects, so the identity check fails even though every byte the patch would write is
  // already there.
  Bytes applied = kImage;
  applied[0x10] = 0xAA, applied[0x11] = 0xBB, applied[300] = 9;
  // The first byte is part of the mark that tells the layouts apart. With 0 there the image
  // matches none of them, and the front is built from that same image.
  Bytes unordered = kImage;
  unordered[0] = 0;
  Bytes long_patch = front_of(kImage);  // records over more than one chunk of reading
  // The offsets run 0, 3, 6 up to 744, which makes 249 records of 255 bytes. The last one covers
  // 744 to 998, so all of them stay inside the 1000-byte image and the length of the patch is the
  // one thing out of the ordinary.
  for (std::int32_t at = 0; at < 1000 - 255; at += 3) add_data_record(long_patch, at, Bytes(255, 7));
  long_patch = model::with_integrity(long_patch);
  // Where with_byte or cut is applied outside with_integrity, the stored CRC is left as it was and
  // no longer fits. Some cases therefore hold two faults at once, and the comparison also settles
  // which of them is reported first.
  const std::vector<Pair> cases = {
      {"a patch that fits", kImage, g},
      {"a patch with a CRC that fits", kImage, model::with_integrity(g)},
      {"PairSwapped image, its own patch", swapped, good_patch(swapped)},
      {"one to three stray bytes", kImage, stray},
      {"format byte 2 fits either layout", swapped, with_byte(good_patch(swapped), kFormat, 2)},
      {"an image of neither layout, read as BigEndian", unordered, front_of(unordered)},
      {"a patch that changes nothing it does not hold", patched(kImage), good_patch()},
      {"Not a Valid Patch File: signature", kImage, with_byte(g, 4, '1')},
      {"Not a Valid Patch File: the two swapped", g, kImage},
      {"Not a Valid Patch File: empty", kImage, {}},
      {"Unable to Process Patch File", kImage, with_byte(g, 5, 2)},
      {"Unknown or New Encoding Method", kImage, with_byte(g, 6, 1)},
      {"a long patch with a CRC", kImage, long_patch},
      {"a long patch with a CRC, of another type", kImage, with_byte(long_patch, 5, 2)},
      {"a long patch with a CRC, changed at its end", kImage, with_byte(long_patch, long_patch.size() - 1, 0)},
      {"Patch File is Truncated: in the front", kImage, cut(g, 60)},
      {"Patch File is Truncated: in a record", kImage, cut_record},
      {"Patch File is Corrupt", kImage, with_byte(model::with_integrity(g), 80, 0x55)},
      {"Patch File is Corrupt, though cut at a record's end", kImage, cut(model::with_integrity(g), 86)},
      {"Image is in the wrong format: BigEndian patch, PairSwapped image", swapped, g},
      {"Image is in the wrong format: PairSwapped patch, BigEndian image", kImage, good_patch(swapped)},
      {"little-endian words, BigEndian patch", words, g},
      {"Image is in the wrong format: an image of three bytes", cut(kImage, 3), g},
      {"Not the Same Image", kImage, with_byte(g, kId, 'X')},
      {"Not the Same Image: too short for it", cut(kImage, 0x3D), g},
      {"Wrong Country", kImage, with_byte(g, kCountry, 'J')},
      {"Wrong Country and Incorrect Image", kImage, with_byte(with_byte(g, kCountry, 'J'), kSum, 0)},
      {"Incorrect Image", kImage, with_byte(g, kSum + 7, 0)},
      {"Incorrect Image: the image already holds the patch", applied, changed_sum},
      {"Seek Failed", kImage, far},
      {"Seek Failed before a cut record", kImage, cut(far, far.size() - 1)},
      {"Seek Failed: a fill of nothing at 2^32 - 1", kImage, far_fill},
      {"Trunacte Failed", kImage, front_of(kImage, [](Front& f) { f.target_size = -1; })},
  };
  for (const auto& c : cases) expect_as_ovpfix(c);
  // A folder where the patch should be: neither can read it.
  expect_as_ovpfix({"a folder as the patch", kImage, g}, [](TempDir& dir) {
    // The file has to go first, because create_directory cannot make a folder where a regular file
    // already stands.
    std::filesystem::remove(dir.path("patch"));
    std::filesystem::create_directory(dir.path("patch"));
  });
  // A folder where the image should be: OVPFIX cannot open it, OVPINFO cannot read it.
  expect_as_ovpfix({"a folder as the image", kImage, g}, [](TempDir& dir) {
    // Both names are replaced because each program is given its own: "copy" goes to OVPFIX and
    // "img" to OVPINFO.
    std::filesystem::remove(dir.path("img"));
    std::filesystem::remove(dir.path("copy"));
    std::filesystem::create_directory(dir.path("img"));
    std::filesystem::create_directory(dir.path("copy"));
  });
}

TEST(OvpinfoStatus, EqualsOvpfixForEveryCutOfAPatch) {
  Bytes patch = good_patch();
  add_data_record(patch, 600, {4, 5, 6, 7});
  // The same cuts mean different things with and without a CRC. A patch cut exactly between two
  // records still looks like a whole, shorter patch when it has no CRC, while with one the
  // mismatch gives the cut away.
  for (const Bytes& whole : {patch, model::with_integrity(patch)}) {
    // Runs from the empty file up to and including the full length, so the uncut patch is held to
    // the same comparison.
    for (std::size_t size = 0; size <= whole.size(); ++size) {
      // Must be a named variable: the Pair below keeps just the pointer from c_str(), which has to
      // stay valid until expect_as_ovpfix returns.
      const std::string what = "cut to " + std::to_string(size) + " of " + std::to_string(whole.size());
      expect_as_ovpfix({what.c_str(), kImage, cut(whole, size)});
    }
  }
}

// One file alone, given as `flag` ("-1" the image, "-2" the patch), under -q:
// what it is, in the verdict line, and the status.
struct OneFileCase {
  const char* what;
  Bytes file;
  int status;
  std::string out;
};

void expect_one_file_verdicts(const char* flag, const std::vector<OneFileCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.path("file"), c.file);
    const Outcome r = run_process(kInfo, {"-q", flag, "file"}, dir.root());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

// With no image to compare, the patch is judged by itself. The order of checks shows in the texts:
// a patch two bytes short is called Corrupt and not Truncated, since the CRC is judged before the
// records, while a patch cut to 70 bytes has no complete integrity field and is Truncated. An
// unknown type is named ahead of both. A changed ID byte matters just through the CRC.
TEST(OvpinfoStatus, OnePatchAloneIsWholeOrNot) {
  const Bytes g = model::with_integrity(good_patch());
  const std::vector<OneFileCase> cases = {
      {"whole", g, 0, "verdict: a whole patch, for a BigEndian (.z64) image\n"},
      {"an image given as the patch", kImage, 1,
       "verdict: Not a Valid Patch File: this file is a cartridge image, not a patch: were the two swapped?\n"},
      {"four bytes of the signature", cut(g, 4), 1, "verdict: Not a Valid Patch File: damaged or cut download: fetch it again\n"},
      {"cut in the front", cut(g, 70), 1,
       "verdict: Patch File is Truncated: damaged or cut download: fetch it again "
       "(it ends at byte 70, inside the integrity field)\n"},
      {"cut in the records", cut(g, g.size() - 2), 1,
       "verdict: Patch File is Corrupt: damaged or cut download: fetch it again (its CRC does not match its bytes)\n"},
      {"the image's identity does not matter", with_byte(g, 58, 'X'), 1,
       "verdict: Patch File is Corrupt: damaged or cut download: fetch it again (its CRC does not match its bytes)\n"},
      {"a type of its own", with_byte(g, 5, 7), 1,
       "verdict: Unable to Process Patch File: patch type 7, which this program does not know: a patch of another "
       "or a newer program\n"},
  };
  expect_one_file_verdicts("-2", cases);
}

// Little-endian words count as a cartridge image with status 0 here, although the same image is
// refused when a patch comes with it. The bytes shown in the last case are the image's first four
// after the first was set to 0.
TEST(OvpinfoStatus, OneImageAloneIsACartridgeImageOrNot) {
  const std::vector<OneFileCase> cases = {
      {"BigEndian", kImage, 0, "verdict: a BigEndian (.z64) cartridge image\n"},
      {"PairSwapped", pair_swap(kImage), 0, "verdict: a PairSwapped (.v64) cartridge image\n"},
      {"little-endian words", word_swap(kImage), 0, "verdict: a LittleEndian (.n64) cartridge image\n"},
      {"a patch given as the image", good_patch(), 1,
       "verdict: this file is a patch, not a cartridge image: were the two swapped?\n"},
      {"three bytes", cut(kImage, 3), 1, "verdict: your image is 3 bytes, too short for a cartridge image\n"},
      {"no layout", with_byte(kImage, 0, 0), 1,
       "verdict: its first bytes 00 37 12 40 are none of the three layouts: not a cartridge image, or a damaged "
       "one\n"},
  };
  expect_one_file_verdicts("-1", cases);
}

// Holds the explanation that follows OVPFIX's message in the verdict line. The values in the texts
// come from the edits: 'X' at byte 58 turns "AB" into "XB" (58 42), and 0x99 at byte 61 turns
// 11223344 into 99223344. The two already-patched cases differ in the header: where the patch
// rewrote the checksum, "Incorrect Image" comes first, and where the checksum was kept there is no
// message in front.
TEST(OvpinfoReport, ReasonsInWords) {
  const Bytes g = good_patch();
  Bytes changed_sum = front_of(kImage);
  add_data_record(changed_sum, 0x10, {0xAA, 0xBB});
  Bytes applied = kImage;
  applied[0x10] = 0xAA, applied[0x11] = 0xBB;
  struct Case {
    const char* what;
    Bytes image, patch;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"PairSwapped image", pair_swap(kImage), g,
       "verdict: Image is in the wrong format: your image is PairSwapped (.v64); this patch is for BigEndian "
       "(.z64): convert it first\n"},
      {"little-endian words", word_swap(kImage), g,
       "verdict: Image is in the wrong format: your image is LittleEndian (.n64); this patch is for BigEndian "
       "(.z64): convert it first\n"},
      {"little-endian words, a patch for either layout", word_swap(kImage), with_byte(g, 57, 2),
       "verdict: Image is in the wrong format: your image is LittleEndian (.n64); this patch is for BigEndian "
       "(.z64) or PairSwapped (.v64): convert it first\n"},
      {"another game", kImage, with_byte(g, 58, 'X'),
       "verdict: Not the Same Image: cartridge ID: the patch expects \"XB\" (58 42), the image holds \"AB\" (41 "
       "42): a patch for another game\n"},
      {"another country", kImage, with_byte(g, 60, 'J'),
       "verdict: Wrong Country: country: the patch expects J (Japan), the image holds E (North America): a patch "
       "for another country's release (OVPFIX -f goes on over it)\n"},
      {"another release", kImage, with_byte(g, 61, 0x99),
       "verdict: Incorrect Image: checksum: the patch expects 99223344 55667788, the image holds 11223344 "
       "55667788: another release or an image changed since\n"},
      {"already patched", applied, changed_sum, "verdict: Incorrect Image: this image already holds this patch\n"},
      {"already patched, the checksum kept", patched(kImage), g,
       "verdict: this image already holds this patch: applying it changes nothing\n"},
      {"swapped", g, kImage,
       "verdict: Not a Valid Patch File: this file is a cartridge image, not a patch: were the two swapped?\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.path("img"), c.image);
    write_file(dir.path("patch"), c.patch);
    // Just the text is compared here; the status for pairs like these is held against OVPFIX in
    // the tests above.
    const Outcome r = run_process(kInfo, {"-q", "-1", "img", "-2", "patch"}, dir.root());
    EXPECT_EQ(r.out, c.out);
  }
}

// A small image with a readable header: name and media type set.
Bytes named_image() {
  Bytes image = kImage;
  const std::string name = "TEST IMAGE          ";
  std::copy(name.begin(), name.end(), image.begin() + 0x20);
  image[0x3B] = 'N';
  return image;
}

// Compares three text reports and the short JSON byte for byte. The parts are shared: with a pair,
// the layout, ID, country, checksum and size move into the table, while a file given alone lists
// them under its own heading. An image alone also gets its CRC-32, MD5 and SHA-1, which the pair
// report leaves out.
TEST(OvpinfoReport, ExactOutput) {
  const Bytes image = named_image();
  const Bytes patch = model::with_integrity(good_patch(image));
  // The names between @ signs are filled in by fill_in below. The range is that of the two
  // records: 0x64 is 100 and 0x1FD is 509.
  const std::string patch_part =
      "patch  patch, 93 bytes\n"
      "  description    Test                                              \n"
      "  integrity      CRC matches (@CRC@)\n"
      "  records        2: 1 data, 1 fill, 13 bytes written at 0x00000064 to 0x000001FD\n";
  const std::string image_part =
      "image  img, 1000 bytes\n"
      "  name           TEST IMAGE\n"
      "  media type     N (cartridge)\n"
      "  release        0\n"
      "  boot code      unknown (CRC-32 @BOOT@)\n"
      "  boot checksum  unknown boot code, not checked\n\n";
  const std::string table =
      "                 patch expects            image holds\n"
      "  layout         BigEndian (.z64)         BigEndian (.z64)\n"
      "  cartridge ID   \"AB\" (41 42)             \"AB\" (41 42)\n"
      "  country        E (North America)        E (North America)\n"
      "  checksum       11223344 55667788        11223344 55667788\n"
      "  size           1000                     1000\n"
      "  patched        1000 bytes, boot checksum 11223344 55667788: unknown boot code, not checked\n\n"
      "verdict: OVPFIX applies this patch to this image; the patched image's boot checksum: unknown boot code, "
      "not checked\n";
  const std::string expected_pair = patch_part + "\n" + image_part + table;
  const std::string expected_patch = patch_part +
                                     "  for layout     BigEndian (.z64)\n"
                                     "  cartridge ID   \"AB\" (41 42)\n"
                                     "  country        E (North America)\n"
                                     "  checksum       11223344 55667788\n"
                                     "  target size    1000\n\n"
                                     "verdict: a whole patch, for a BigEndian (.z64) image\n";
  const std::string expected_image =
      "image  img, 1000 bytes\n"
      "  layout         BigEndian (.z64)\n"
      "  name           TEST IMAGE\n"
      "  media type     N (cartridge)\n"
      "  cartridge ID   \"AB\" (41 42)\n"
      "  country        E (North America)\n"
      "  release        0\n"
      "  checksum       11223344 55667788\n"
      "  boot code      unknown (CRC-32 @BOOT@)\n"
      "  boot checksum  unknown boot code, not checked\n"
      "  CRC-32         @IMAGECRC@\n"
      "  MD5            @MD5@\n"
      "  SHA-1          @SHA1@\n\n"
      "verdict: a BigEndian (.z64) cartridge image\n";
  TempDir dir;
  write_file(dir.path("img"), image);
  write_file(dir.path("patch"), patch);
  // The CRCs as the model gives them, the digests as md5sum and sha1sum do.
  auto digest = [&](const char* tool) {
    const Outcome run = run_process(tool, {"img"}, dir.root());
    return run.out.substr(0, run.out.find(' '));
  };
  const std::string md5 = digest("/usr/bin/md5sum"), sha1 = digest("/usr/bin/sha1sum");
  auto fill_in = [&](std::string text) {
    char crc[16], boot[16], image_crc[16];
    std::snprintf(image_crc, sizeof image_crc, "%08X", static_cast<unsigned>(model::plain_crc32(image.data(), image.size())));
    std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(model::patch_crc(patch)));
    // The boot code spans 0x40 up to 0x1000, 4032 bytes. This image has just 936 bytes after its
    // header, so the rest is filled with zeros before the CRC is taken, and the expected value
    // depends on that padding.
    Bytes code(image.begin() + 0x40, image.end());
    code.resize(0x1000 - 0x40, 0);
    std::snprintf(boot, sizeof boot, "%08X", static_cast<unsigned>(model::plain_crc32(code.data(), code.size())));
    // Each tag is replaced until it is no longer found. This ends because the values are
    // hexadecimal digits and so cannot contain a tag themselves.
    for (auto [tag, value] : {std::pair<std::string, std::string>{"@CRC@", crc}, {"@BOOT@", boot},
                              {"@IMAGECRC@", image_crc}, {"@MD5@", md5}, {"@SHA1@", sha1}})
      for (std::size_t at; (at = text.find(tag)) != std::string::npos;) text.replace(at, tag.size(), value);
    return text;
  };
  Outcome r = run_process(kInfo, {"-1", "img", "-2", "patch"}, dir.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, fill_in(expected_pair));
  EXPECT_EQ(r.err, "");
  r = run_process(kInfo, {"-2", "patch"}, dir.root());
  EXPECT_EQ(r.out, fill_in(expected_patch));
  r = run_process(kInfo, {"-1", "img"}, dir.root());
  EXPECT_EQ(r.out, fill_in(expected_image));
  // The two flags are given as one argument, so this also covers grouped options. With both set,
  // the JSON stops after the reason and has no patch, image, fields or result section.
  r = run_process(kInfo, {"-qj", "-1", "img", "-2", "patch"}, dir.root());
  EXPECT_EQ(r.out,
            "{\n"
            "  \"status\": 0,\n"
            "  \"message\": null,\n"
            "  \"waivable\": false,\n"
            "  \"reason\": \"OVPFIX applies this patch to this image; the patched image's boot checksum: unknown boot "
            "code, not checked\"\n"
            "}\n");
}

// The full JSON for a pair that differs in its checksum alone. The patch has no CRC ("integrity"
// is none), so changing a byte of its front does not make it corrupt, and the mismatch is what
// gets reported. The front takes 78 of the 93 bytes, leaving 15 for the two records.
TEST(OvpinfoReport, JsonOfAMismatch) {
  const Bytes image = named_image();
  Bytes patch = good_patch(image);
  patch[61] = 0x99;  // another checksum
  TempDir dir;
  write_file(dir.path("img"), image);
  write_file(dir.path("patch"), patch);
  const Outcome r = run_process(kInfo, {"-j", "-1", "img", "-2", "patch"}, dir.root());
  EXPECT_EQ(r.status, 1);
  const std::string head =
      "{\n"
      "  \"status\": 1,\n"
      "  \"message\": \"Incorrect Image\",\n"
      "  \"waivable\": true,\n"
      "  \"reason\": \"checksum: the patch expects 99223344 55667788, the image holds 11223344 55667788: another "
      "release or an image changed since\",\n"
      "  \"patch\": {\n"
      "    \"path\": \"patch\",\n"
      "    \"error\": null,\n"
      "    \"size\": 93,\n"
      "    \"front_size\": 78,\n"
      "    \"description\": \"Test                                              \",\n"
      "    \"image_format\": 1,\n"
      "    \"layout\": \"BigEndian\",\n"
      "    \"cartridge_id\": \"AB\",\n"
      "    \"country_code\": \"E\",\n"
      "    \"checksum\": \"99223344 55667788\",\n"
      "    \"target_size\": 1000,\n"
      "    \"integrity\": \"none\",\n"
      "    \"crc\": null,\n"
      "    \"records_read\": true,\n"
      "    \"records\": 2,\n"
      "    \"data_records\": 1,\n"
      "    \"fill_records\": 1,\n"
      "    \"bytes_written\": 13,\n"
      "    \"lowest_offset\": 100,\n"
      "    \"highest_offset\": 509,\n"
      "    \"cut_at\": null,\n"
      "    \"far_record_at\": null,\n"
      "    \"stray_bytes\": 0\n"
      "  },\n";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  // The result section is filled in although the status is 1: it describes the image as it would
  // be after patching. The records do not touch the header, so the checksum there is still the
  // image's own.
  const std::string tail =
      "  \"fields\": {\n"
      "    \"layout\": \"same\",\n"
      "    \"cartridge_id\": \"same\",\n"
      "    \"country_code\": \"same\",\n"
      "    \"checksum\": \"differs\",\n"
      "    \"size\": \"same\"\n"
      "  },\n"
      "  \"already_holds\": false,\n"
      "  \"result\": {\n"
      "    \"size\": 1000,\n"
      "    \"checksum\": \"11223344 55667788\",\n"
      "    \"boot_code\": \"unknown\",\n"
      "    \"boot_checksum\": \"unknown\",\n"
      "    \"boot_checksum_needed\": \"11223344 55667788\"\n"
      "  }\n"
      "}\n";
  // An assertion that ends the test, because with shorter output the subtraction below would wrap
  // around and substr would throw.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  // The image section lies between head and tail and is not compared as a whole; this checks one
  // line of it.
  EXPECT_NE(r.out.find("    \"name\": \"TEST IMAGE\",\n"), std::string::npos);
}

// Stored text by the one rule: a name or a description holding a Latin-1
// byte (C9), a C1 control (83), DEL and a zero byte shows the same characters
// in the text report and, escaped, in the JSON report.
TEST(OvpinfoReport, StoredTextIsShownByOneRule) {
  Bytes image = named_image();
  // The length is given because the text holds a zero byte, at which the plain constructor would
  // stop. Twelve bytes and eight spaces make the 20 of the name field.
  const std::string name = std::string("POK\xC9MON \x83\x7F\0P", 12) + "        ";
  std::copy(name.begin(), name.end(), image.begin() + 0x20);
  Bytes patch = good_patch(image);
  const std::string description = std::string("CAF\xC9 \x83\x7F.", 8);
  // Clears the 50-byte description, bytes 7 to 56, before the eight new bytes go in. That leaves
  // the 42 trailing spaces expected below.
  std::fill(patch.begin() + 7, patch.begin() + 57, ' ');
  std::copy(description.begin(), description.end(), patch.begin() + 7);
  TempDir dir;
  write_file(dir.path("img"), image);
  write_file(dir.path("patch"), patch);
  const Outcome text = run_process(kInfo, {"-1", "img", "-2", "patch"}, dir.root());
  const Outcome json = run_process(kInfo, {"-j", "-1", "img", "-2", "patch"}, dir.root());
  // C9 is shown as the UTF-8 pair C3 89, and 83, 7F and the zero byte become one question mark
  // each. The padding of the name is dropped, while that of the description is kept.
  EXPECT_NE(text.out.find("\n  name           POK\xC3\x89MON ???P\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\n  description    CAF\xC3\x89 ??." + std::string(42, ' ') + "\n"), std::string::npos)
      << text.out;
  EXPECT_EQ(json_value(json.out, "name"), "\"POK\xC3\x89MON ???P\"");
  EXPECT_EQ(json_value(json.out, "description"), "\"CAF\xC3\x89 ??." + std::string(42, ' ') + "\"");
}

TEST(OvpinfoFiles, NothingIsWrittenCreatedOrLocked) {
  TempDir dir;
  const Bytes patch = good_patch();
  write_file(dir.path("img"), kImage);
  write_file(dir.path("patch"), patch);
  ::chmod(dir.path("img").c_str(), 0444);
  ::chmod(dir.path("patch").c_str(), 0444);
  ::chmod(dir.root().c_str(), 0555);
  // Both files are read-only and the folder allows no new entries while this runs, so an attempt
  // to open for writing or to create a file fails for an ordinary user. Write permission on the
  // folder is given back right afterwards, since without it no entry could be removed.
  const Outcome r = run_process(kInfo, {"-q", "-1", "img", "-2", "patch"}, dir.root());
  ::chmod(dir.root().c_str(), 0755);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.compare(0, 9, "verdict: "), 0);
  EXPECT_EQ(read_file(dir.path("img")), kImage);
  EXPECT_EQ(read_file(dir.path("patch")), patch);
  std::size_t files = 0;
  // Counts the regular files, which also catches a file created by a user whom permissions do not
  // hold back.
  for (const auto& entry : std::filesystem::directory_iterator(dir.root())) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);
}

// The real images: a patch from each older build to its newer one, made by
// OVPMAKE, in both layouts, against the older build (it applies, and the
// patched image's boot checksum is the newer build's), the newer build (it
// already holds the patch), the other layout and little-endian words; and
// every cut of the smallest real patch.
TEST(OvpinfoCorpus, RealPairsInEveryLayout) {
  const std::filesystem::path corpus = CORPUS_DIR;
  // One file stands for the whole corpus: where it is absent the test is skipped and not failed.
  if (!std::filesystem::exists(corpus / "gbemu-old.z64")) GTEST_SKIP() << "no corpus beside the project";
  for (const char* name : {"gbemu", "snesemu", "tile"}) {
    for (const bool swap : {false, true}) {
      SCOPED_TRACE(std::string(name) + (swap ? " PairSwapped" : " BigEndian"));
      Bytes old_image = read_file((corpus / (std::string(name) + "-old.z64")).string());
      Bytes new_image = read_file((corpus / (std::string(name) + "-new.z64")).string());
      // Both builds are swapped before OVPMAKE sees them, so the patch it makes is for the
      // PairSwapped layout.
      if (swap) old_image = pair_swap(old_image), new_image = pair_swap(new_image);
      TempDir dir;
      write_file(dir.path("old"), old_image);
      write_file(dir.path("new"), new_image);
      const Outcome made = run_process(kMake, {"-q", "-1", "old", "-2", "new", "-o", "patch"}, dir.root());
      // Ends the test here, since without a patch none of the checks below has anything to work
      // on.
      ASSERT_EQ(made.status, 0);
      const Bytes patch = read_file(dir.path("patch"));

      // It applies, and says what the newer build's header holds.
      Outcome r = run_process(kInfo, {"-q", "-1", "old", "-2", "patch"}, dir.root());
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out,
                "verdict: OVPFIX applies this patch to this image; the patched image's boot checksum: valid (6102)\n");
      r = run_process(kInfo, {"-j", "-1", "old", "-2", "patch"}, dir.root());
      const Outcome newer = run_process(kInfo, {"-j", "-1", "new"}, dir.root());
      // The key "checksum" also occurs in the patch and image sections, so the text is cut to
      // begin at the section that is meant. The checksum predicted for the patched image must
      // equal the one in the newer build's header.
      const std::string result = r.out.substr(r.out.find("\"result\""));
      EXPECT_EQ(json_value(result, "checksum"), json_value(newer.out.substr(newer.out.find("\"image\"")), "checksum"));
      EXPECT_EQ(json_value(newer.out, "boot_checksum"), "\"valid\"");

      // Every other image, each as OVPFIX sees it on a copy.
      expect_as_ovpfix({"the older build", old_image, patch});
      expect_as_ovpfix({"the newer build", new_image, patch});
      expect_as_ovpfix({"the other layout", pair_swap(old_image), patch});
      // word_swap starts from a BigEndian image, so in the PairSwapped round the old build is
      // first swapped back; swapping pairs twice restores the bytes.
      expect_as_ovpfix({"little-endian words", word_swap(swap ? pair_swap(old_image) : old_image), patch});
      // Every cut of the smallest (gbemu's, 321 bytes), as OVPFIX sees it.
      if (std::string(name) == "gbemu" && !swap) {
        // Stops short of the full length, because the uncut patch was already compared as "the
        // older build".
        for (std::size_t size = 0; size < patch.size(); ++size) {
          const std::string what = "cut to " + std::to_string(size);
          expect_as_ovpfix({what.c_str(), old_image, cut(patch, size)});
        }
      }
      r = run_process(kInfo, {"-q", "-1", "new", "-2", "patch"}, dir.root());
      EXPECT_EQ(r.out, "verdict: Incorrect Image: this image already holds this patch\n");
      // Swapping pairs gives the layout this round does not use: BigEndian when swap is set,
      // PairSwapped otherwise. The expected text below changes with it.
      write_file(dir.path("other"), pair_swap(old_image));
      r = run_process(kInfo, {"-q", "-1", "other", "-2", "patch"}, dir.root());
      EXPECT_EQ(r.out, swap ? "verdict: Image is in the wrong format: your image is BigEndian (.z64); this patch is "
                              "for PairSwapped (.v64): convert it first\n"
                            : "verdict: Image is in the wrong format: your image is PairSwapped (.v64); this patch "
                              "is for BigEndian (.z64): convert it first\n");
    }
  }
}

}  // namespace
}  // namespace ovp::test
