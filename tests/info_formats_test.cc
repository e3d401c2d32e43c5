// OVPINFO end to end on patches of the other formats (BPS, UPS, IPS, IPS32,
// xdelta) and on files that are no patch it reads: the exact verdict line and
// status for a table of cases per format, one whole report, the JSON's format
// key, and an image's digests held to md5sum and sha1sum. BPS patches come
// from the library's writer, UPS and IPS are built here by hand from the
// formats' definitions, xdelta patches are made by the installed xdelta3.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/bps/writer.h"
#include "tests/model.h"
#include "tests/patch_bytes.h"
#include "tests/support.h"

namespace ovp::test {
namespace {

const std::string kInfo = OVPINFO_PATH;
const std::string kFix = OVPFIX_PATH;

std::string hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}
std::string crc_text(const Bytes& bytes) { return hex8(minimal::crc32_bits(bytes.data(), bytes.size())); }
std::string size_text(const Bytes& bytes) { return std::to_string(bytes.size()); }

// The three forms of an image, as the test builds them: BigEndian as made,
// the pair swap and the little-endian words.
enum Form { kZ64, kV64, kN64 };
const char* const kFormShown[] = {"BigEndian (.z64)", "PairSwapped (.v64)", "LittleEndian (.n64)"};
Bytes in_form(const Bytes& z64, Form form) {
  return form == kZ64 ? z64 : form == kV64 ? pair_swap(z64) : word_swap(z64);
}

// The pair every patch here turns one into the other: a cartridge image,
// and the same with sixteen bytes rewritten and 40 more at its end.
const Bytes kSource = make_image(4096, 5);
Bytes make_target(const Bytes& source) {
  Bytes target = source;
  for (std::size_t i = 0; i < 16; ++i) target[0x200 + i] = static_cast<std::uint8_t>(0xA0 + i);
  for (std::size_t i = 0; i < 40; ++i) target.push_back(static_cast<std::uint8_t>(i * 7 + 1));
  return target;
}
const Bytes kTarget = make_target(kSource);
const Bytes kOther = make_image(4096, 9);  // another image of the same size

// IPS (or IPS32) by its definition: one record of the bytes that differ in
// `a` (big-endian offset, 2-byte length, the bytes), one run, the footer.
Bytes ips_patch(bool wide) {
  Bytes p;
  put_text(p, wide ? "IPS32" : "PATCH");
  auto offset = [&](std::uint32_t at) {
    if (wide) p.push_back(static_cast<std::uint8_t>(at >> 24));
    p.insert(p.end(), {static_cast<std::uint8_t>(at >> 16), static_cast<std::uint8_t>(at >> 8),
                       static_cast<std::uint8_t>(at)});
  };
  offset(0x200);
  p.insert(p.end(), {0x00, 0x10});
  for (std::size_t i = 0; i < 16; ++i) p.push_back(static_cast<std::uint8_t>(0xA0 + i));
  offset(0x300);  // a run: eight bytes of 0x5A
  p.insert(p.end(), {0x00, 0x00, 0x00, 0x08, 0x5A});
  put_text(p, wide ? "EEOF" : "EOF");
  return p;
}
Bytes ips_applied(const Bytes& image) {
  Bytes out = image;
  for (std::size_t i = 0; i < 16; ++i) out[0x200 + i] = static_cast<std::uint8_t>(0xA0 + i);
  for (std::size_t i = 0; i < 8; ++i) out[0x300 + i] = 0x5A;
  return out;
}

// The xdelta patch from `source` to `target`, by xdelta3 with `options`
// (for tests that begin with OVP_NEED_XDELTA3()).
Bytes vcdiff_patch(const Bytes& source, const Bytes& target, std::vector<std::string> options = {}) {
  TempDir dir;
  write_file(dir.path("source"), source);
  write_file(dir.path("target"), target);
  std::vector<std::string> args = {"-e", "-f"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-s", "source", "target", "patch"});
  const Outcome made = run_process(xdelta3_path(), args, dir.root());
  EXPECT_EQ(made.status, 0) << made.err;
  return made.status == 0 ? read_file(dir.path("patch")) : Bytes{};
}

struct InfoRun {
  int status;
  std::string out;
};

// OVPINFO on the files as given (an empty image: none given), in a folder
// of their own; neither file changes.
InfoRun info(const Bytes& image, const Bytes& patch, std::vector<std::string> flags = {"-q"}, bool with_image = true) {
  TempDir dir;
  write_file(dir.path("img"), image);
  write_file(dir.path("patch"), patch);
  std::vector<std::string> args = flags;
  if (with_image) args.insert(args.end(), {"-1", "img"});
  args.insert(args.end(), {"-2", "patch"});
  const Outcome r = run_process(kInfo, args, dir.root());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.path("img")), image);
  EXPECT_EQ(read_file(dir.path("patch")), patch);
  return InfoRun{r.status, r.out};
}
InfoRun info_alone(const Bytes& patch, std::vector<std::string> flags = {"-q"}) {
  return info(Bytes{}, patch, std::move(flags), false);
}

std::string applies(const Bytes& result) {
  return "verdict: this patch applies to this image; the patched image: " + size_text(result) + " bytes, CRC-32 " +
         crc_text(result) + "\n";
}
std::string another_image(const Bytes& source, const Bytes& image) {
  return "verdict: another image: the patch expects CRC-32 " + crc_text(source) + " of " + size_text(source) +
         " bytes; your image is " + crc_text(image) + " of " + size_text(image) +
         " bytes: find the image it was made for\n";
}
std::string for_form(Form form) {
  return std::string("verdict: this patch is for the ") + kFormShown[form] + " form of your image: convert it first\n";
}
const std::string kHolds = "verdict: this image already holds this patch\n";
const std::string kCut = "verdict: damaged or cut download: fetch it again";
std::string crc_differs(const Bytes& patch) {
  const std::size_t n = patch.size();
  return kCut + " (it holds CRC-32 " + hex8(minimal::le32(patch, n - 4)) + ", its bytes give " +
         hex8(minimal::crc32_bits(patch.data(), n - 4)) + ")\n";
}
std::string cut_at(const char* format, std::size_t at) {
  return kCut + " (it ends inside the " + format + " patch, in the part at byte " + std::to_string(at) + ")\n";
}

struct Case {
  const char* what;
  Bytes image;
  Bytes patch;
  int status;
  std::string out;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const InfoRun r = c.image.empty() ? info_alone(c.patch) : info(c.image, c.patch);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
  }
}

// Every cut of a whole patch is refused: status 1, and never "applies".
void expect_every_cut_refused(const Bytes& image, const Bytes& patch) {
  for (std::size_t size = 0; size < patch.size(); ++size) {
    SCOPED_TRACE("cut to " + std::to_string(size));
    const InfoRun r = info(image, cut(patch, size));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("applies"), std::string::npos) << r.out;
  }
}

// The patch made for the image in each form, held against the image in each
// other form: the verdict names the form the patch is for.
void expect_layouts(Bytes (*make)(const Bytes&, const Bytes&)) {
  for (Form made : {kZ64, kV64, kN64}) {
    const Bytes patch = make(in_form(kSource, made), in_form(kTarget, made));
    for (Form given : {kZ64, kV64, kN64}) {
      SCOPED_TRACE(std::string(kFormShown[made]) + " patch, " + kFormShown[given] + " image");
      const InfoRun r = info(in_form(kSource, given), patch);
      if (made == given) {
        EXPECT_EQ(r.out, applies(in_form(kTarget, made)));
        EXPECT_EQ(r.status, 0);
      } else {
        EXPECT_EQ(r.out, for_form(made));
        EXPECT_EQ(r.status, 1);
      }
    }
  }
}

Bytes bps_of(const Bytes& source, const Bytes& target) {
  return bps::write_bps(ovp::Bytes{source.data(), source.size()}, ovp::Bytes{target.data(), target.size()},
                        "Fan translation");
}
Bytes vcdiff_of(const Bytes& source, const Bytes& target) { return vcdiff_patch(source, target); }

TEST(OvpinfoBps, VerdictsForATableOfImagesAndPatches) {
  const Bytes patch = bps_of(kSource, kTarget);
  Bytes flipped = patch;
  flipped[patch.size() / 2] ^= 0x10;
  // A patch whose actions are cut short but whose CRC was put right: the
  // format's own reason for a cut.
  PatchBytes resealed(patch.begin(), patch.end() - 8);
  put_le32(resealed, minimal::le32(patch, patch.size() - 8));
  seal(resealed);
  expect_cases({
      {"the image it was made for", kSource, patch, 0, applies(kTarget)},
      {"another image of the same size", kOther, patch, 1, another_image(kSource, kOther)},
      {"another image of another size", cut(kSource, 2048), patch, 1, another_image(kSource, cut(kSource, 2048))},
      {"its target: already applied", kTarget, patch, 1, kHolds},
      {"the target in pair-swapped form", pair_swap(kTarget), patch, 1,
       "verdict: the BigEndian (.z64) form of your image already holds this patch\n"},
      {"cut in its footer", kSource, cut(patch, patch.size() - 1), 1, crc_differs(cut(patch, patch.size() - 1))},
      {"cut in its actions", kSource, cut(patch, patch.size() / 2), 1, crc_differs(cut(patch, patch.size() / 2))},
      {"cut in its header", kSource, cut(patch, 6), 1, cut_at("BPS", 6)},
      {"a flipped byte", kSource, flipped, 1, crc_differs(flipped)},
      {"alone, whole", {}, patch, 0,
       "verdict: a whole BPS patch, for an image of 4096 bytes with CRC-32 " + crc_text(kSource) + "\n"},
      {"alone, flipped", {}, flipped, 1, crc_differs(flipped)},
  });
  expect_every_cut_refused(kSource, patch);
}

TEST(OvpinfoBps, TheOtherLayoutsAreNamed) { expect_layouts(bps_of); }

TEST(OvpinfoBps, ExactReport) {
  const Bytes patch = bps_of(kSource, kTarget);
  TempDir dir;
  write_file(dir.path("img"), kSource);
  write_file(dir.path("patch"), patch);
  auto digest = [&](const char* tool) {
    const Outcome run = run_process(tool, {"img"}, dir.root());
    return run.out.substr(0, run.out.find(' '));
  };
  const Outcome r = run_process(kInfo, {"-1", "img", "-2", "patch"}, dir.root());
  const std::string patch_part = "patch  patch, " + size_text(patch) +
                                 " bytes\n"
                                 "  format         BPS\n"
                                 "  description    Fan translation\n"
                                 "  integrity      CRC-32 matches (" +
                                 hex8(minimal::le32(patch, patch.size() - 4)) +
                                 ")\n"
                                 "  source         4096 bytes, CRC-32 " +
                                 crc_text(kSource) +
                                 "\n"
                                 "  target         4136 bytes, CRC-32 " +
                                 crc_text(kTarget) + "\n";
  const std::string expected_start = patch_part +
                                     "  actions        ";
  ASSERT_EQ(r.out.substr(0, expected_start.size()), expected_start);
  const std::string image_end = "  CRC-32         " + crc_text(kSource) +
                                "\n"
                                "  MD5            " +
                                digest("/usr/bin/md5sum") +
                                "\n"
                                "  SHA-1          " +
                                digest("/usr/bin/sha1sum") +
                                "\n\n"
                                "                 patch expects            image holds\n"
                                "  size           4096                     4096\n"
                                "  CRC-32         " +
                                crc_text(kSource) + "                 " + crc_text(kSource) +
                                "\n"
                                "  patched        4136 bytes, CRC-32 " +
                                crc_text(kTarget) + "\n\n" + applies(kTarget);
  ASSERT_GE(r.out.size(), image_end.size());
  EXPECT_EQ(r.out.substr(r.out.size() - image_end.size()), image_end);
  EXPECT_NE(r.out.find("\nimage  img, 4096 bytes\n  layout         BigEndian (.z64)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // A patch alone: its section and the verdict.
  const Outcome alone = run_process(kInfo, {"-2", "patch"}, dir.root());
  EXPECT_EQ(alone.out.substr(0, patch_part.size()), patch_part);
  EXPECT_EQ(alone.out.substr(alone.out.rfind("\n\n") + 2),
            "verdict: a whole BPS patch, for an image of 4096 bytes with CRC-32 " + crc_text(kSource) + "\n");
}

TEST(OvpinfoUps, VerdictsForATableOfImagesAndPatches) {
  const Bytes patch = ups_patch(kSource, kTarget);
  Bytes flipped = patch;
  flipped[8] ^= 0x01;
  expect_cases({
      {"the image it was made for", kSource, patch, 0, applies(kTarget)},
      // Applied to its target, a UPS patch gives back its source.
      {"its target", kTarget, patch, 0,
       "verdict: this patch applies to this image; the patched image: 4096 bytes, CRC-32 " + crc_text(kSource) +
           " (your image is the patch's target: this gives back its source)\n"},
      {"another image", kOther, patch, 1, another_image(kSource, kOther)},
      {"cut in its header", kSource, cut(patch, 5), 1, cut_at("UPS", 5)},
      {"cut in its hunks", kSource, cut(patch, 20), 1, crc_differs(cut(patch, 20))},
      {"a flipped byte", kSource, flipped, 1, crc_differs(flipped)},
      {"alone, whole", {}, patch, 0,
       "verdict: a whole UPS patch, for an image of 4096 bytes with CRC-32 " + crc_text(kSource) + "\n"},
  });
  expect_every_cut_refused(kSource, patch);
}

TEST(OvpinfoUps, TheOtherLayoutsAreNamed) { expect_layouts(ups_patch); }

TEST(OvpinfoIps, AnyImageFitsAndTheCaveatIsSaid) {
  const Bytes patch = ips_patch(false);
  const std::string caveat = "; it carries no checksum: OVPINFO cannot tell whether this is the image it was made for\n";
  auto applies_ips = [&](const Bytes& image) {
    std::string line = applies(ips_applied(image));
    return line.substr(0, line.size() - 1) + caveat;
  };
  Bytes grown = patch;  // a final size after the footer: the image grows to 4200 bytes
  grown.insert(grown.end(), {0x00, 0x10, 0x68});
  Bytes stray = patch;  // neither a record nor a final size
  stray.insert(stray.end(), {0x01, 0x02});
  Bytes grown_image = ips_applied(kSource);
  grown_image.resize(4200, 0);
  expect_cases({
      {"the image it was made for", kSource, patch, 0, applies_ips(kSource)},
      // No checksum: another image, or the same in another layout, is patched all the same.
      {"another image", kOther, patch, 0, applies_ips(kOther)},
      {"a pair-swapped image", pair_swap(kSource), patch, 0, applies_ips(pair_swap(kSource))},
      {"a final size after the footer", kSource, grown, 0,
       applies(grown_image).substr(0, applies(grown_image).size() - 1) + caveat},
      {"already applied", ips_applied(kSource), patch, 1, kHolds},
      {"cut inside the first record", kSource, cut(patch, 12), 1, cut_at("IPS", 5)},
      {"cut before the footer", kSource, cut(patch, patch.size() - 3), 1, cut_at("IPS", patch.size() - 3)},
      {"cut inside the footer", kSource, cut(patch, patch.size() - 1), 1, cut_at("IPS", patch.size() - 3)},
      {"two stray bytes after the footer", kSource, stray, 1,
       "verdict: the IPS patch has bytes after its end (found at byte " + std::to_string(patch.size() - 3) +
           "): a damaged download; fetch it again\n"},
      {"alone, whole", {}, patch, 0,
       "verdict: an IPS patch, whole as far as its records and its footer tell: it carries no checksum, so a cut "
       "download cannot always be told, nor the image it is for\n"},
      {"IPS32 alone, whole", {}, ips_patch(true), 0,
       "verdict: an IPS32 patch, whole as far as its records and its footer tell: it carries no checksum, so a cut "
       "download cannot always be told, nor the image it is for\n"},
      {"IPS32 on its image", kSource, ips_patch(true), 0, applies_ips(kSource)},
  });
  expect_every_cut_refused(kSource, patch);
}

TEST(OvpinfoVcdiff, VerdictsForATableOfImagesAndPatches) {
  OVP_NEED_XDELTA3();
  const Bytes patch = vcdiff_patch(kSource, kTarget);
  ASSERT_FALSE(patch.empty());
  const Bytes plain = vcdiff_patch(kSource, kTarget, {"-S", "djw", "-n"});
  Bytes flipped = patch;
  flipped[patch.size() - 3] ^= 0x20;
  expect_cases({
      {"the image it was made for", kSource, patch, 0, applies(kTarget)},
      {"another image: the first window's trial fails", kOther, patch, 1,
       "verdict: another image: the patch's first window, decoded from your image, does not give its Adler-32: "
       "find the image it was made for\n"},
      {"its target: already applied", kTarget, patch, 1, kHolds},
      {"alone, whole", {}, patch, 0,
       "verdict: a whole xdelta (VCDIFF) patch, an Adler-32 for each of its 1 window\n"},
      {"alone, without window checksums", {}, plain, 0,
       "verdict: a whole xdelta (VCDIFF) patch of 1 window, without an Adler-32 for each: its result cannot be "
       "checked\n"},
      {"without window checksums, on its image", kSource, plain, 0, applies(kTarget)},
  });
  // A flipped byte in the LZMA-packed sections and every cut: refused.
  const InfoRun r = info(kSource, flipped);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.compare(0, 9, "verdict: "), 0);
  EXPECT_EQ(r.out.find("applies"), std::string::npos) << r.out;
  expect_every_cut_refused(kSource, patch);
}

TEST(OvpinfoVcdiff, TheOtherLayoutsAreNamed) {
  OVP_NEED_XDELTA3();
  expect_layouts(vcdiff_of);
}

// Files of other kinds are named by their first bytes, and OVPFIX's line
// stays its own.
TEST(OvpinfoFiles, OtherKindsAreNamed) {
  Bytes ppf = {'P', 'P', 'F', '3', '0', 2};
  ppf.resize(80, ' ');
  Bytes zip = {'P', 'K', 3, 4};
  zip.resize(40, 0);
  Bytes seven = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
  seven.resize(40, 0);
  expect_cases({
      {"PPF", kSource, ppf, 1, "verdict: Not a Valid Patch File: a PPF patch: this version does not read it\n"},
      {"zip", kSource, zip, 1,
       "verdict: Not a Valid Patch File: a zip archive, not a patch: take the patch out of it first\n"},
      {"7z", kSource, seven, 1,
       "verdict: Not a Valid Patch File: a 7z archive, not a patch: take the patch out of it first\n"},
      {"an unknown file", kSource, lcg_bytes(100, 3), 1,
       "verdict: Not a Valid Patch File: this file is not an OVP patch: it does not begin with OVP10\n"},
  });
  // A patch of another format given as the image.
  TempDir dir;
  write_file(dir.path("img"), bps_of(kSource, kTarget));
  const Outcome r = run_process(kInfo, {"-q", "-1", "img"}, dir.root());
  EXPECT_EQ(r.out, "verdict: this file is a patch, not a cartridge image: were the two swapped?\n");
  EXPECT_EQ(r.status, 1);
  // OVPFIX does not read BPS, and says so in its own words.
  write_file(dir.path("copy"), kSource);
  write_file(dir.path("patch"), bps_of(kSource, kTarget));
  const Outcome fix = run_process(kFix, {"-1", "copy", "-2", "patch"}, dir.root());
  EXPECT_EQ(fix.status, 1);
  EXPECT_NE(fix.out.find("Not a Valid Patch File\n"), std::string::npos) << fix.out;
  EXPECT_EQ(read_file(dir.path("copy")), kSource);
}

// -j: the format key for every format, the patch's facts, the fit and the result.
TEST(OvpinfoJson, FormatKeyAndFacts) {
  struct Row {
    const char* format;
    Bytes patch;
  };
  const std::vector<Row> rows = {
      {"\"OVP\"", two_record_patch(kSource)},
      {"\"BPS\"", bps_of(kSource, kTarget)},
      {"\"UPS\"", ups_patch(kSource, kTarget)},
      {"\"IPS\"", ips_patch(false)},
      {"\"IPS32\"", ips_patch(true)},
      {"\"PPF\"", Bytes{'P', 'P', 'F', '2', '0', 1, 0, 0}},
      {"null", Bytes{'P', 'K', 3, 4, 0, 0}},  // an archive is no patch
      {"null", kSource},                      // nor is an image
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    const InfoRun r = info(kSource, row.patch, {"-j"});
    EXPECT_EQ(json_value(r.out, "format"), row.format) << r.out;
  }
  const InfoRun r = info(kSource, bps_of(kSource, kTarget), {"-j"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(json_value(r.out, "message"), "null");
  EXPECT_EQ(json_value(r.out, "source_crc"), "\"" + crc_text(kSource) + "\"");
  EXPECT_EQ(json_value(r.out, "target_size"), "4136");
  EXPECT_EQ(json_value(r.out, "description"), "\"Fan translation\"");
  EXPECT_EQ(json_value(r.out, "as_is"), "null");
  EXPECT_EQ(json_value(r.out, "crc32"), "\"" + crc_text(kSource) + "\"");  // the image's
  const std::string result = "  \"result\": {\n    \"size\": 4136,\n    \"crc32\": \"" + crc_text(kTarget) + "\"\n  }\n}\n";
  EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), result.size())), result);
}

// -j on an xdelta patch: its format key; in another layout the fit names it,
// beside the patch's own facts.
TEST(OvpinfoJson, XdeltaFormatKeyAndFacts) {
  OVP_NEED_XDELTA3();
  EXPECT_EQ(json_value(info(kSource, vcdiff_patch(kSource, kTarget), {"-j"}).out, "format"), "\"VCDIFF\"");
  const InfoRun v64 = info(pair_swap(kSource), vcdiff_patch(kSource, kTarget), {"-j"});
  EXPECT_EQ(v64.status, 1);
  EXPECT_EQ(json_value(v64.out, "fits_layout"), "\"BigEndian\"");
  EXPECT_EQ(json_value(v64.out, "compressor"), "\"LZMA\"");
  EXPECT_EQ(json_value(v64.out, "source_name"), "\"source\"");
  EXPECT_EQ(json_value(v64.out, "window_checksums"), "true");
}

// The digests of an image, as it is and in its BigEndian form, held to
// md5sum and sha1sum on the same bytes written out.
void expect_digests(const Bytes& image, const Bytes& z64, const std::string& what) {
  SCOPED_TRACE(what);
  TempDir dir;
  write_file(dir.path("img"), image);
  write_file(dir.path("z64"), z64);
  auto digest = [&](const char* tool, const char* file) {
    const Outcome run = run_process(tool, {file}, dir.root());
    EXPECT_EQ(run.status, 0);
    return "\"" + run.out.substr(0, run.out.find(' ')) + "\"";
  };
  const Outcome r = run_process(kInfo, {"-j", "-1", "img"}, dir.root());
  EXPECT_EQ(json_value(r.out, "crc32"), "\"" + crc_text(image) + "\"");
  EXPECT_EQ(json_value(r.out, "md5"), digest("/usr/bin/md5sum", "img"));
  EXPECT_EQ(json_value(r.out, "sha1"), digest("/usr/bin/sha1sum", "img"));
  EXPECT_EQ(json_value(r.out, "z64_crc32"), "\"" + crc_text(z64) + "\"");
  EXPECT_EQ(json_value(r.out, "z64_md5"), digest("/usr/bin/md5sum", "z64"));
  EXPECT_EQ(json_value(r.out, "z64_sha1"), digest("/usr/bin/sha1sum", "z64"));
  // The text shows the same digests, the BigEndian form's only when it differs.
  const Outcome text = run_process(kInfo, {"-1", "img"}, dir.root());
  std::string rows = "  CRC-32         " + crc_text(image) + "\n  MD5            " +
                     json_value(r.out, "md5").substr(1, 32) + "\n  SHA-1          " +
                     json_value(r.out, "sha1").substr(1, 40) + "\n";
  if (image != z64)
    rows += "  z64 CRC-32     " + crc_text(z64) + "\n  z64 MD5        " + json_value(r.out, "z64_md5").substr(1, 32) +
            "\n  z64 SHA-1      " + json_value(r.out, "z64_sha1").substr(1, 40) + "\n";
  EXPECT_NE(text.out.find("  boot checksum  "), std::string::npos);
  EXPECT_NE(text.out.find(rows + "\nverdict: "), std::string::npos) << text.out;
}

TEST(OvpinfoDigests, AgreeWithMd5sumAndSha1sumInEveryLayout) {
  // Several of the reading's chunks and a tail that is no whole word.
  const Bytes image = make_image((2 << 20) + 6, 4);
  for (Form form : {kZ64, kV64, kN64}) expect_digests(in_form(image, form), image, kFormShown[form]);
  // An image in no layout: no BigEndian form.
  TempDir dir;
  write_file(dir.path("img"), lcg_bytes(1000, 2));
  const Outcome r = run_process(kInfo, {"-j", "-1", "img"}, dir.root());
  EXPECT_EQ(json_value(r.out, "crc32"), "\"" + crc_text(lcg_bytes(1000, 2)) + "\"");
  EXPECT_EQ(json_value(r.out, "z64_md5"), "null");
}

TEST(OvpinfoDigests, AgreeWithMd5sumAndSha1sumOnTheCorpus) {
  const std::filesystem::path corpus = CORPUS_DIR;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.path().extension() != ".z64") continue;
    const Bytes image = read_file(entry.path().string());
    expect_digests(pair_swap(image), image, entry.path().filename().string() + " as .v64");
  }
}

}  // namespace
}  // namespace ovp::test
