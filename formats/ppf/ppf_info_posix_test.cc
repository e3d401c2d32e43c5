// OVPINFO end to end on PPF patches: the whole report of one patch with and
// without its image, and the verdict line and status for a table of images
// and patches. Neither file changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.h"

namespace ovp::test {
namespace {

// The path comes from a build-time macro, and the program runs as a separate process, so the tests
// see just its output, error text and exit status.
const std::string kInfo = OVPINFO_PATH;

// The result owns its bytes and can grow, which the table below needs to flip a byte or append one
// without touching the vector on disk.
Bytes vector_file(const std::string& name) { return read_file(std::string(OVP_SOURCE_DIR "/formats/ppf/testdata/") + name); }

// OVPINFO in a folder of its own on "img" (when given) and "patch".
Outcome info(const Bytes* image, const Bytes& patch, std::vector<std::string> flags) {
  // A new folder for each call keeps one case's files from reaching the next. The files get the
  // bare names "img" and "patch" because the expected reports quote those names.
  TempDir dir;
  if (image) write_file(dir.path("img"), *image);
  write_file(dir.path("patch"), patch);
  // `flags` was taken by value, so these additions stay out of the caller's list. Without an image
  // no -1 is given at all, which is how the patch is reported alone.
  if (image) flags.insert(flags.end(), {"-1", "img"});
  flags.insert(flags.end(), {"-2", "patch"});
  const Outcome r = run_process(kInfo, flags, dir.root());
  // Both inputs are read back after the run and must be byte for byte what was written. EXPECT
  // lets the outcome still be returned and checked when this fails.
  if (image) {
    EXPECT_EQ(read_file(dir.path("img")), *image);
  }
  EXPECT_EQ(read_file(dir.path("patch")), patch);
  return r;
}

// 1132 bytes is the 2.0 header with its block (1084), one record (4 + 1 + 3 = 8) and the
// FILE_ID.DIZ block (18 + 2 + 16 + 4 = 40). Source and target sizes are equal because the reader
// fills both from the one size in the header.
const std::string kPatchPart =
    "patch  patch, 1132 bytes\n"
    "  format         PPF\n"
    "  description    Hi\n"
    "  integrity      no checksum: a cut download cannot always be told\n"
    "  source         65536 bytes\n"
    "  target         65536 bytes\n"
    "  records        1\n";

TEST(OvpinfoPpf, TheWholeReportAloneAndWithItsImage) {
  const Bytes patch = vector_file("ppf2_diz.ppf");
  const Outcome alone = info(nullptr, patch, {});
  EXPECT_EQ(alone.out, kPatchPart +
                           "\n"
                           "verdict: a whole PPF patch of 1 record; it holds bytes of the image it was made for, to tell "
                           "it\n");
  EXPECT_EQ(alone.err, "");
  EXPECT_EQ(alone.status, 0);

  // The low bytes of this image equal their own offsets, which explains the odd cartridge fields:
  // the name is 0x20 to 0x33 as text, the media type 0x3B, the release 0x3F = 63.
  const Bytes image = vector_file("original_64k.bin");
  const Outcome both = info(&image, patch, {});
  // The patch part must come out the same with an image as without one; only what follows it
  // changes.
  EXPECT_EQ(both.out, kPatchPart +
                          "\n"
                          "image  img, 65536 bytes\n"
                          "  layout         unknown\n"
                          "  name            !\"#$%&'()*+,-./0123\n"
                          "  media type     \";\" (3B)\n"
                          "  cartridge ID   \"<=\" (3C 3D)\n"
                          "  country        > (0x3E)\n"
                          "  release        63\n"
                          "  checksum       10111213 14151617\n"
                          "  boot code      unknown (CRC-32 61794BA9)\n"
                          "  boot checksum  unknown boot code, not checked\n"
                          "  CRC-32         B11DE6A1\n"
                          "  MD5            8f1445bafe2c2095044af7789462f475\n"
                          "  SHA-1          f04977267a391b2c8f7ad8e070f149bc19b0fc25\n"
                          "\n"
                          "  patched        65536 bytes, CRC-32 337723AA\n"
                          "\n"
                          "verdict: this patch applies to this image; the patched image: 65536 bytes, CRC-32 "
                          "337723AA; OVPPATCH -1 img -2 patch applies it\n");
  EXPECT_EQ(both.err, "");
  EXPECT_EQ(both.status, 0);
}

TEST(OvpinfoPpf, VerdictsForATableOfImagesAndPatches) {
  const Bytes original = vector_file("original_64k.bin");
  const Bytes patched = vector_file("patched_64k.bin");
  Bytes other = original;  // another image: a byte of the block area differs
  // 0x9400 lies inside the block's range, 0x9320 to 0x971F, and far from the record at 0x10.
  // Flipping a bit makes the byte differ whatever it held.
  other[0x9400] ^= 1;
  Bytes longer = original;
  longer.push_back(0);
  const Bytes ppf2 = vector_file("ppf2.ppf");
  // Expected only where the patch has neither block nor undo bytes, so the 1.0 row carries it and
  // the 3.0 undo row does not.
  const std::string caveat = "; it carries no checksum: no program can tell whether this is the image it was made for";
  const std::string command = "; OVPPATCH -1 img -2 patch applies it\n";
  const std::string applies = "verdict: this patch applies to this image; the patched image: 65536 bytes, CRC-32 337723AA";
  const std::string another =
      "verdict: another image: this patch does not fit your image: find the image it was made for\n";
  struct Case {
    const char* what;
    // Points at one of the images above, which must outlive the table.
    const Bytes* image;  // none: the patch alone
    Bytes patch;
    // 0 when the patch applies or, alone, reads whole; 1 for each refusal, an image that already
    // holds the patch included.
    int status;
    std::string out;
  } cases[] = {
      {"1.0 alone", nullptr, vector_file("ppf1.ppf"), 0,
       "verdict: a PPF patch, whole as far as its records tell: it carries no checksum, so a cut download cannot "
       "always be told, nor the image it is for\n"},
      {"1.0 on another image: nothing tells it", &other, vector_file("ppf1.ppf"), 0,
       "verdict: this patch applies to this image; the patched image: 65536 bytes, CRC-32 94ECFE32" + caveat + command},
      {"3.0 with undo on its image: its undo bytes tell it", &original, vector_file("ppf3_undo_nocheck.ppf"), 0,
       applies + command},
      {"3.0 with undo on the patched image", &patched, vector_file("ppf3_undo_nocheck.ppf"), 1,
       "verdict: this image already holds this patch\n"},
      {"3.0 with the block on another image", &other, vector_file("ppf3_check_bin.ppf"), 1, another},
      {"2.0 on an image of another size", &longer, ppf2, 1,
       "verdict: another image: the patch expects an image of 65536 bytes; your image is 65537 bytes: find the image "
       "it was made for\n"},
      {"2.0 cut inside its record", &original, cut(ppf2, ppf2.size() - 1), 1,
       "verdict: damaged or cut download: fetch it again (it ends inside the PPF patch, in the part at byte 1084)\n"},
      {"3.0 imagetype 2", nullptr, with_byte(vector_file("ppf3_check_bin.ppf"), 0x38, 2), 1,
       "verdict: the PPF patch holds what its format does not allow at byte 56: a damaged download or a patch of "
       "another program; fetch it again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With -q the whole output is the verdict line, so comparing all of it also shows that no
    // report part slips in.
    const Outcome r = info(c.image, c.patch, {"-q"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
}  // namespace ovp::test
