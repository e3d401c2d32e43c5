// OVPPATCH end to end: the built program's exact standard output, standard
// error, exit status and the bytes of every file in its folder afterwards.
// Patches are made by the tools of each format: OVPMAKE (OVP), the library's
// writer (BPS), by hand (UPS, IPS), xdelta3 (xdelta).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/md5.h"
#include "common/sha1.h"
#include "formats/bps/writer.h"
#include "tests/format_patches.h"
#include "tests/minimal_decoders.h"
#include "tests/support.h"

namespace ovp::test {
namespace {

// Runs the built patcher as a child process in a fresh folder for each case and compares its text,
// exit status and files with values worked out here. Four constant images form a chain, each
// derived from the one before, and the helpers below turn any of them into another layout, a patch
// or the exact line the program should print. A typical test writes its inputs, calls patcher()
// with names relative to the folder, builds the wanted text from line(), shown() and applies(),
// then reads the files back. Later tests kill the program midway under strace and run the same
// command again.
const std::string kPatcher = OVPPATCH_PATH;
const std::string kMake = OVPMAKE_PATH;

// Eight upper-case digits with leading zeros, as the program prints a CRC: 0x1A2B gives
// "00001A2B". The buffer of 16 holds the digits and the closing null with room to spare.
std::string hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}
// The checksum comes from the tests' own decoder header, so an expected line does not rest on the
// CRC that the program itself prints.
std::string crc_text(const Bytes& bytes) { return hex8(minimal::crc32_bits(bytes.data(), bytes.size())); }

// The three layouts, as the tests build them from a BigEndian image.
enum Form { kZ64, kV64, kN64 };
// This array and the next two follow the order of the enum, because kShown and kExt are indexed by
// a Form value. A new layout needs an entry at the same position in all of them.
const Form kForms[] = {kZ64, kV64, kN64};
const char* const kShown[] = {"BigEndian (.z64)", "PairSwapped (.v64)", "LittleEndian (.n64)"};
const char* const kExt[] = {".z64", ".v64", ".n64"};
// The argument must be the BigEndian image. The swaps start from that order, so handing in bytes
// already in another layout would give a mixture that matches none of the three names.
Bytes in_form(const Bytes& z64, Form form) { return form == kZ64 ? z64 : form == kV64 ? pair_swap(z64) : word_swap(z64); }

// A line of a run, as OVPPATCH prints it: the label padded to 12, ": ", the text.
std::string line(std::string label, const std::string& text) {
  // The maximum keeps resize from cutting a label longer than 12. "Image" gains seven spaces,
  // while "Original z64" is exactly 12 characters and gets none.
  label.resize(std::max<std::size_t>(label.size(), 12), ' ');
  return label + ": " + text + "\n";
}
// Size and CRC are taken from the bytes as given, so the caller passes them already in the layout
// that `form` names. For kSource as game.z64 the text starts "game.z64, BigEndian (.z64), 4096
// bytes, CRC-32 ".
std::string shown(const std::string& path, const Bytes& bytes, Form form) {
  return path + ", " + kShown[form] + ", " + std::to_string(bytes.size()) + " bytes, CRC-32 " + crc_text(bytes);
}
// The verdict speaks of the image as it would be written, so `result` must be in the layout of the
// user's image even where the patch was made for another one. In a chain it is the intermediate
// image after that patch.
std::string applies(const Bytes& result) {
  return "this patch applies to this image; the patched image: " + std::to_string(result.size()) + " bytes, CRC-32 " +
         crc_text(result);
}

// The images every patch here works on: a source, a target with a stretch
// rewritten and 40 bytes more, a third and a fourth image further on.
const Bytes kSource = make_image(4096, 5);
// Overwrites 16 bytes from `at` with base, base+1 and so on, then appends `more` bytes that step
// by 7 and wrap at 256. The image must reach at least to at + 16, since nothing here checks it.
// The parameter is a copy, so the constant passed in keeps its bytes.
Bytes changed(Bytes image, std::size_t at, std::uint8_t base, std::size_t more) {
  for (std::size_t i = 0; i < 16; ++i) image[at + i] = static_cast<std::uint8_t>(base + i);
  for (std::size_t i = 0; i < more; ++i) image.push_back(static_cast<std::uint8_t>(i * 7 + base));
  return image;
}
// Bytes 0x200 to 0x20F become A0 to AF, and the tail A0, A7, AE and so on brings the size to 4136.
// That is still a multiple of four, so the image divides into whole units for both the pair and
// the word swap. The first 0x200 bytes stay those of kSource, which keeps the header the same.
const Bytes kTarget = changed(kSource, 0x200, 0xA0, 40);
// Nothing is appended, so kThird has the 4136 bytes of kTarget. The chain test relies on this:
// between these two images the size gives no hint and the CRC has to tell them apart.
const Bytes kThird = changed(kTarget, 0x400, 0x30, 0);
// Twelve more bytes make 4148, a size that neither kSource nor kTarget has.
const Bytes kFourth = changed(kThird, 0x800, 0x60, 12);

// The files of a folder, by name, with their bytes.
std::map<std::string, Bytes> files_in(const TempDir& dir) {
  // A map sorts by name, so the unspecified order of the directory iterator does not matter, and
  // one comparison of two maps covers missing files, extra files and changed bytes. Each entry is
  // read as a file, so a folder that holds a subfolder needs another check.
  std::map<std::string, Bytes> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.root()))
    files[entry.path().filename().string()] = read_file(entry.path().string());
  return files;
}

// The program runs with the test's folder as its working directory. Short names such as "game.z64"
// therefore work as arguments and come back unchanged in its messages, with no temporary path to
// strip.
Outcome patcher(const TempDir& dir, const std::vector<std::string>& args) {
  return run_process(kPatcher, args, dir.root());
}

// An OVP patch by OVPMAKE itself, quiet, from `a` to `b` as they stand.
Bytes ovp_patch(const Bytes& a, const Bytes& b, const std::string& description = "") {
  // A folder of its own keeps OVPMAKE's inputs and output out of the caller's folder, whose
  // complete list of files many tests compare.
  TempDir dir;
  write_file(dir.path("a"), a);
  write_file(dir.path("b"), b);
  std::vector<std::string> args = {"-q", "-1", "a", "-2", "b", "-o", "p"};
  // With no description the option is left out altogether, so the patch equals one made by a
  // command that has no -d.
  if (!description.empty()) args.insert(args.end(), {"-d", description});
  const Outcome made = run_process(kMake, args, dir.root());
  // An EXPECT and not an ASSERT, because the fatal form returns without a value and so cannot
  // stand in a function that returns Bytes. After a failure the read below still runs.
  EXPECT_EQ(made.status, 0) << made.out;
  return read_file(dir.path("p"));
}
// The qualified ovp::Bytes is the library's type, built from a pointer and a size, and not the
// Bytes of this namespace. The metadata becomes part of the patch, so a test that compares patch
// bytes must pass the same description the program was given.
Bytes bps_patch(const Bytes& a, const Bytes& b, const std::string& metadata = "") {
  return bps::write_bps(ovp::Bytes{a.data(), a.size()}, ovp::Bytes{b.data(), b.size()}, metadata);
}


// Help and usage errors compare their whole output with this text, so a change to the program's
// help has to be repeated here to the byte, including the blank line at the start and the spaces
// that align the columns.
const std::string kUsage =
    "\nOVPPATCH v0.1 (BETA) Build 980709\n"
    "Applies, converts and makes patches of every format for Nintendo 64 cartridge images\n\n"
    "OVPPATCH -1 <Image> -2 <Patch> [-2 <Patch> ...] [-o <Output>] : apply, in the order given\n"
    "OVPPATCH -1 <Image> -o <Output>                             : convert to another layout\n"
    "OVPPATCH -c -1 <Original> -2 <Modified> -o <Patch.bps|.ovp>  : make a patch\n"
    " -1 <Filename>      : File 1 / Image File (the Original File with -c)\n"
    " -2 <Filename>      : File 2 / Patch File (the Modified File with -c)\n"
    " -o <Filename>      : Output File (default: \"<image> (patched).<ext>\" beside the image)\n"
    " -l <z64|v64|n64>   : Layout of the Output Image\n"
    " -c                 : Create a Patch: BPS for .bps, OVP for .ovp\n"
    " -d \"<Text>\"        : Description of the Patch (with -c)\n"
    " -u <Filename>      : Also Write a BPS Patch That Undoes the Run\n"
    " -f                 : Force Patching Where the Fit Alone Is in Doubt\n"
    " -r                 : Replace an Existing Output\n"
    " -j                 : JSON Output\n"
    " -q                 : Quiet Mode\n"
    " -h, --help         : This Help\n"
    " --version          : The Version\n"
    "Exit status: 0 written, 1 refused or failed (nothing written), 2 nothing to do\n";

TEST(PatcherUsage, HelpVersionAndUsageErrors) {
  TempDir dir;
  const Outcome help = patcher(dir, {"-h"});
  const Outcome long_help = patcher(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out, kUsage);
  EXPECT_EQ(long_help.out, kUsage);
  EXPECT_EQ(long_help.status, 0);
  // The version is the title line of the usage without the blank line before it, so the two places
  // change together.
  const Outcome version = patcher(dir, {"--version"});
  EXPECT_EQ(version.out, "OVPPATCH v0.1 (BETA) Build 980709\n");
  EXPECT_EQ(version.status, 0);
  // No image, two images, an unknown letter: the usage and status 1.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"-2", "p"}, {"-1", "a", "-1", "b", "-2", "p"}, {"-1", "a"}}) {
    // None of the named files exists in the folder. That standard error stays empty shows the
    // arguments are judged before anything is opened, since a missing file would otherwise be
    // reported there. An image with neither patch nor output counts as a usage error too.
    const Outcome r = patcher(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }
  // Two streams take part here. The option parser names the letter x on standard error, while the
  // program prints the '?' that the parser returned, followed by the usage, on standard output.
  const Outcome unknown = patcher(dir, {"-x", "-1", "a"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "Unknown option ?\n" + kUsage);
  EXPECT_EQ(unknown.err, "OVPPATCH: illegal option -- x\n");
  EXPECT_TRUE(files_in(dir).empty());
}

// Every format, applied to the image it was made for: the exact lines, the
// output's bytes, and nothing else in the folder.
TEST(PatcherApply, EveryFormat) {
  // Stands before the rows because two of them are made with xdelta3 while the table is being
  // filled.
  OVP_NEED_XDELTA3();
  struct Row {
    const char* what;
    const char* name;
    const char* format;
    Bytes patch;
    Bytes result;
  };
  std::vector<Row> rows = {
      {"OVP, by OVPMAKE", "p.ovp", "OVP", ovp_patch(kSource, kTarget, "French"), kTarget},
      {"BPS, by the writer", "p.bps", "BPS", bps_patch(kSource, kTarget), kTarget},
      {"UPS, by hand", "p.ups", "UPS", ups_patch(kSource, kTarget), kTarget},
  };
  {
    // Both rows carry the same change and the same format name. They differ in the secondary
    // compression asked of xdelta3 with -S, none here and LZMA in the next, so the decoder has to
    // cope with either.
    rows.push_back({"xdelta, plain", "p.xdelta", "xdelta (VCDIFF)", vcdiff_patch(kSource, kTarget, {"-S", "none"}), kTarget});
    rows.push_back({"xdelta, LZMA", "q.xdelta", "xdelta (VCDIFF)", vcdiff_patch(kSource, kTarget, {"-S", "lzma"}), kTarget});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    write_file(dir.path("game.z64"), kSource);
    write_file(dir.path(row.name), row.patch);
    // No -o is given, so the output takes the default name: "game.z64" leads to "game
    // (patched).z64" beside the image.
    const Outcome r = patcher(dir, {"-1", "game.z64", "-2", row.name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, line("Image", shown("game.z64", kSource, kZ64)) +
                         line("Patch 1", std::string(row.name) + " (" + row.format + "): " + applies(row.result)) +
                         line("Output", shown("game (patched).z64", row.result, kZ64)));
    // The inputs are listed with their original bytes, so the comparison also fails if the run
    // touched the image or the patch.
    const std::map<std::string, Bytes> want = {
        {"game.z64", kSource}, {row.name, row.patch}, {"game (patched).z64", row.result}};
    EXPECT_EQ(files_in(dir), want);
  }
  // IPS and IPS32 carry no checksum: the verdict says so.
  for (const bool wide : {false, true}) {
    TempDir dir;
    write_file(dir.path("game.z64"), kSource);
    write_file(dir.path("fix.ips"), ips_patch(wide));
    // Quiet mode drops the verdict with everything else, so this case looks at the bytes alone;
    // IpsOnAnotherLayout checks the words. Both record widths must lead to the same image, which
    // is why ips_applied takes no width.
    const Outcome r = patcher(dir, {"-q", "-1", "game.z64", "-2", "fix.ips", "-o", "out.z64"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.path("out.z64")), ips_applied(kSource));
  }
}

// Two and three patches of mixed formats in a row, each on the result of the
// one before; the run writes the last result only.
TEST(PatcherApply, Chains) {
  OVP_NEED_XDELTA3();
  // Each patch joins two neighbours in the chain of images, so it fits only the result of the one
  // before: OVP from kSource to kTarget, UPS on to kThird, BPS on to kFourth.
  const Bytes ovp = ovp_patch(kSource, kTarget);
  const Bytes ups = ups_patch(kTarget, kThird);
  const Bytes bps = bps_patch(kThird, kFourth);
  TempDir dir;
  write_file(dir.path("a.z64"), kSource);
  write_file(dir.path("1.ovp"), ovp);
  write_file(dir.path("2.ups"), ups);
  write_file(dir.path("3.bps"), bps);
  const Outcome two = patcher(dir, {"-1", "a.z64", "-2", "1.ovp", "-2", "2.ups", "-o", "two.z64"});
  EXPECT_EQ(two.status, 0);
  EXPECT_EQ(two.err, "");
  // Each patch line reports the image as it stands after that patch. Both intermediate results
  // have 4136 bytes, so it is the CRC that shows the second patch worked on the first one's
  // result.
  EXPECT_EQ(two.out, line("Image", shown("a.z64", kSource, kZ64)) + line("Patch 1", "1.ovp (OVP): " + applies(kTarget)) +
                         line("Patch 2", "2.ups (UPS): " + applies(kThird)) +
                         line("Output", shown("two.z64", kThird, kZ64)));
  EXPECT_EQ(read_file(dir.path("two.z64")), kThird);
  const Outcome three = patcher(dir, {"-q", "-1", "a.z64", "-2", "1.ovp", "-2", "2.ups", "-2", "3.bps", "-o", "three.z64"});
  EXPECT_EQ(three.status, 0);
  EXPECT_EQ(read_file(dir.path("three.z64")), kFourth);
  // The same patches out of order: the second does not fit the first's
  // result, and nothing is written.
  const Outcome wrong = patcher(dir, {"-1", "a.z64", "-2", "1.ovp", "-2", "3.bps", "-o", "wrong.z64"});
  // 3.bps was made for kThird but meets kTarget. Both have 4136 bytes, so the refusal must come
  // from the checksum and not from the size. Patch 1 has already been reported on standard output
  // by then, while the refusal goes to standard error.
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, line("Image", shown("a.z64", kSource, kZ64)) + line("Patch 1", "1.ovp (OVP): " + applies(kTarget)));
  EXPECT_EQ(wrong.err, "OVPPATCH: patch 2 (3.bps): another image: the patch expects CRC-32 " + crc_text(kThird) +
                           " of " + std::to_string(kThird.size()) + " bytes; your image is " + crc_text(kTarget) + " of " +
                           std::to_string(kTarget.size()) + " bytes: find the image it was made for; nothing written\n");
  EXPECT_FALSE(file_exists(dir.path("wrong.z64")));
  {
    // xdelta after BPS after UPS.
    const Bytes xd = vcdiff_patch(kThird, kFourth);
    write_file(dir.path("4.xdelta"), xd);
    const Bytes back_ups = ups_patch(kSource, kTarget);
    write_file(dir.path("0.ups"), back_ups);
    // Goes from kSource to kTarget by 0.ups, to kThird by the 2.ups written earlier in this test,
    // and to kFourth by xdelta. The final bytes are the same as those of the three-patch run
    // above.
    const Outcome mixed = patcher(dir, {"-q", "-1", "a.z64", "-2", "0.ups", "-2", "2.ups", "-2", "4.xdelta", "-o", "x.z64"});
    EXPECT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_EQ(read_file(dir.path("x.z64")), kFourth);
  }
}

// Each layout of the image against each layout of the patch: the patch is
// applied to the form it wants and the output kept in the image's layout.
TEST(PatcherApply, EachLayoutAgainstEachLayout) {
  struct Maker {
    const char* format;
    const char* name;
    // A plain function pointer, which lambdas without captures convert to. The two makers take a
    // third, defaulted parameter, so their own addresses would not fit this type.
    Bytes (*make)(const Bytes&, const Bytes&);
    std::vector<Form> forms;  // the layouts the format's patches are made for
  };
  const Maker makers[] = {
      {"OVP", "p.ovp", [](const Bytes& a, const Bytes& b) { return ovp_patch(a, b); }, {kZ64, kV64}},
      {"BPS", "p.bps", [](const Bytes& a, const Bytes& b) { return bps_patch(a, b); }, {kZ64, kV64, kN64}},
  };
  for (const Maker& maker : makers) {
    for (const Form patch_form : maker.forms) {
      // Source and target are both turned into the patch's layout first, so the checksums inside
      // the patch are those of that layout and the program has to find the form that matches.
      // Fifteen pairs of patch and image layout arise: two times three for OVP and three times
      // three for BPS.
      const Bytes patch = maker.make(in_form(kSource, patch_form), in_form(kTarget, patch_form));
      for (const Form image_form : kForms) {
        SCOPED_TRACE(std::string(maker.format) + " for " + kShown[patch_form] + " on " + kShown[image_form]);
        TempDir dir;
        const std::string image = std::string("game") + kExt[image_form];
        write_file(dir.path(image), in_form(kSource, image_form));
        write_file(dir.path(maker.name), patch);
        // The name "out" has no extension and no -l is given, so nothing asks for a layout and the
        // output must keep the image's own.
        const Outcome r = patcher(dir, {"-1", image, "-2", maker.name, "-o", "out"});
        const Bytes want = in_form(kTarget, image_form);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::string out = line("Image", shown(image, in_form(kSource, image_form), image_form)) +
                          line("Patch 1", std::string(maker.name) + " (" + maker.format + "): " + applies(want));
        // The extra line belongs between the patch and output lines, and just where a conversion
        // took place. With equal layouts the same run must not mention one.
        if (patch_form != image_form)
          out += line("Layout", std::string("patch 1 applied to the ") + kShown[patch_form] +
                                    " form of your image, the result put back as " + kShown[image_form]);
        EXPECT_EQ(r.out, out + line("Output", shown("out", want, image_form)));
        EXPECT_EQ(read_file(dir.path("out")), want);
        // -l chooses the output's layout.
        for (const Form chosen : kForms) {
          // Adding 1 to the pointer skips the dot, so ".v64" becomes the "v64" that -l takes. The
          // loop includes the image's own layout, where -l must change nothing.
          const Outcome l = patcher(dir, {"-q", "-l", std::string(kExt[chosen] + 1), "-1", image, "-2", maker.name, "-o",
                                          std::string("l") + kExt[chosen]});
          EXPECT_EQ(l.status, 0) << l.err;
          EXPECT_EQ(read_file(dir.path(std::string("l") + kExt[chosen])), in_form(kTarget, chosen));
        }
      }
    }
  }
}

// An IPS patch cannot tell its image: on a .v64 image it is applied to the
// BigEndian form, said in the verdict and the layout line.
TEST(PatcherApply, IpsOnAnotherLayout) {
  TempDir dir;
  write_file(dir.path("game.v64"), pair_swap(kSource));
  write_file(dir.path("fix.ips"), ips_patch(false));
  const Outcome r = patcher(dir, {"-1", "game.v64", "-2", "fix.ips"});
  // The patch's offsets count in the BigEndian image, so the expected bytes are patched there
  // first and swapped afterwards. Swapping first and then patching would put the bytes of a record
  // in other places.
  const Bytes want = pair_swap(ips_applied(kSource));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, line("Image", shown("game.v64", pair_swap(kSource), kV64)) +
                       line("Patch 1", "fix.ips (IPS): " + applies(want) +
                                           "; it cannot tell which layout it was made for: applied to the BigEndian "
                                           "(.z64) form, as N64 patches are made; it carries no checksum: no program "
                                           "can tell whether this is the image it was made for") +
                       line("Layout", "patch 1 applied to the BigEndian (.z64) form of your image, the result put back "
                                      "as PairSwapped (.v64)") +
                       line("Output", shown("game (patched).v64", want, kV64)));
  EXPECT_EQ(read_file(dir.path("game (patched).v64")), want);
}

// Convert in all six directions, and back.
TEST(PatcherConvert, SixDirectionsAndBack) {
  for (const Form from : kForms) {
    for (const Form to : kForms) {
      // Three times three pairs less the three equal ones leave six directions. The equal case is
      // covered further down by the "same" run.
      if (from == to) continue;
      SCOPED_TRACE(std::string(kShown[from]) + " to " + kShown[to]);
      TempDir dir;
      const std::string in = std::string("in") + kExt[from], out = std::string("out") + kExt[to];
      const Bytes image = in_form(kTarget, from);
      write_file(dir.path(in), image);
      // There is no -l, so the extension of the output name alone picks the layout.
      const Outcome r = patcher(dir, {"-1", in, "-o", out});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, line("Image", shown(in, image, from)) +
                           line("Layout", std::string("converted from ") + kShown[from] + " to " + kShown[to]) +
                           line("Output", shown(out, in_form(kTarget, to), to)));
      EXPECT_EQ(read_file(dir.path(out)), in_form(kTarget, to));
      // "back" has no extension, and a conversion to a name that gives no layout is refused, so -l
      // has to say it here. The input is the file just written, which makes this a round trip
      // through the program's own output.
      const Outcome back = patcher(dir, {"-q", "-1", out, "-o", "back", "-l", std::string(kExt[from] + 1)});
      EXPECT_EQ(back.status, 0);
      EXPECT_EQ(read_file(dir.path("back")), image);
      // Already in the layout asked for: nothing to do, nothing written.
      const Outcome same = patcher(dir, {"-1", in, "-o", std::string("same") + kExt[from]});
      // Status 2 sets "nothing to do" apart from both success and failure, so a script can tell
      // them apart without reading the text.
      EXPECT_EQ(same.status, 2);
      EXPECT_EQ(same.out, line("Image", shown(in, image, from)) + "nothing to do: the image is already " +
                              kShown[from] + "; nothing written\n");
      // The three files are the input, the converted image and the one converted back. A fourth
      // would mean that the "same" run wrote something after all.
      EXPECT_EQ(files_in(dir).size(), 3u);
    }
  }
}

// MD5 and SHA-1 come from the project's common functions, the CRC-32 from the tests' own. Callers
// pass the BigEndian form, because the program prints the digests of that form whatever layout the
// files have.
std::string digests(const Bytes& b) {
  return "CRC-32 " + crc_text(b) + ", MD5 " + md5_hex(b.data(), b.size()) + ", SHA-1 " + sha1_hex(b.data(), b.size());
}

// Make: BPS from the writer, OVP byte for byte OVPMAKE's, both of the
// images' BigEndian forms, with their digests.
TEST(PatcherMake, BpsAndOvp) {
  for (const Form form : kForms) {
    for (const char* kind : {"bps", "ovp"}) {
      SCOPED_TRACE(std::string(kind) + " of " + kShown[form] + " images");
      TempDir dir;
      const std::string a = std::string("a") + kExt[form], b = std::string("b") + kExt[form];
      const std::string out = std::string("p.") + kind;
      write_file(dir.path(a), in_form(kSource, form));
      write_file(dir.path(b), in_form(kTarget, form));
      const Outcome r = patcher(dir, {"-c", "-1", a, "-2", b, "-o", out, "-d", "French translation"});
      // Made from the BigEndian constants whatever `form` is. A pair of .v64 or .n64 images must
      // therefore give the same patch, byte for byte, as the .z64 pair, and the comparison also
      // covers the description stored inside.
      const Bytes want = std::string(kind) == "bps" ? bps_patch(kSource, kTarget, "French translation")
                                                    : ovp_patch(kSource, kTarget, "French translation");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      // The expected text follows the program's order: each image line is followed at once by its
      // own conversion line, which is missing for .z64, then come the two digest lines and the
      // output.
      std::string lines = line("Original", shown(a, in_form(kSource, form), form));
      if (form != kZ64)
        lines += line("Layout", std::string("the original, ") + kShown[form] + ", converted to BigEndian (.z64) for the patch");
      lines += line("Modified", shown(b, in_form(kTarget, form), form));
      if (form != kZ64)
        lines += line("Layout", std::string("the modified image, ") + kShown[form] +
                                    ", converted to BigEndian (.z64) for the patch");
      lines += line("Original z64", digests(kSource)) + line("Modified z64", digests(kTarget));
      lines += line("Output", out + ", " + (std::string(kind) == "bps" ? "BPS" : "OVP") + " patch, " +
                                  std::to_string(want.size()) + " bytes: read back and applied, it gives the modified image");
      EXPECT_EQ(r.out, lines);
      EXPECT_EQ(read_file(dir.path(out)), want);
      // Two images and the patch. This also shows that making an OVP patch leaves no working file
      // behind in the folder.
      EXPECT_EQ(files_in(dir).size(), 3u);
    }
  }
}

// -u: the undo patch, applied to the output, gives the image back byte for byte.
TEST(PatcherUndo, GivesTheImageBack) {
  for (const Form form : {kZ64, kN64}) {
    TempDir dir;
    const std::string image = std::string("game") + kExt[form];
    write_file(dir.path(image), in_form(kSource, form));
    write_file(dir.path("p.ups"), ups_patch(kSource, kTarget));
    const Outcome r = patcher(dir, {"-1", image, "-2", "p.ups", "-o", "new", "-u", "undo.bps"});
    EXPECT_EQ(r.status, 0) << r.err;
    const Bytes undo = read_file(dir.path("undo.bps"));
    // The undo patch leads from the written output to the image in the image's own layout. In the
    // .n64 round the UPS patch was made for the BigEndian form, yet the undo patch must fit the
    // .n64 files as they lie on disk.
    EXPECT_EQ(undo, bps_patch(in_form(kTarget, form), in_form(kSource, form)));
    EXPECT_NE(r.out.find(line("Undo", "undo.bps, BPS patch, " + std::to_string(undo.size()) +
                                          " bytes: read back and applied, it gives the image back")),
              std::string::npos);
    // The input "new" has no extension, so the program must recognise its layout from its bytes.
    const Outcome back = patcher(dir, {"-q", "-1", "new", "-2", "undo.bps", "-o", "back"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(read_file(dir.path("back")), in_form(kSource, form));
  }
}

// -f goes past exactly the waivable verdicts: UPS on its own target gives
// back the original only when asked; a patch for another image never.
TEST(PatcherForce, OnlyWhereTheFitAloneIsInDoubt) {
  TempDir dir;
  write_file(dir.path("new.z64"), kTarget);
  write_file(dir.path("old.z64"), kFourth);
  // UPS stores the XOR of both files, so it works in both directions: applied to the 4136 bytes of
  // kTarget it gives the 4096 bytes of kSource. That makes a patch applied twice a real hazard,
  // and hence a verdict that needs -f.
  write_file(dir.path("p.ups"), ups_patch(kSource, kTarget));
  const std::string holds = "this image already holds this patch; applied, it gives back the original";
  const Outcome refused = patcher(dir, {"-1", "new.z64", "-2", "p.ups", "-o", "out.z64"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "OVPPATCH: patch 1 (p.ups): " + holds + " (-f goes on past it); nothing written\n");
  EXPECT_FALSE(file_exists(dir.path("out.z64")));
  const Outcome forced = patcher(dir, {"-f", "-1", "new.z64", "-2", "p.ups", "-o", "out.z64"});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.out, line("Image", shown("new.z64", kTarget, kZ64)) +
                            line("Patch 1", "p.ups (UPS): " + holds + "; -f went past it") +
                            line("Output", shown("out.z64", kSource, kZ64)));
  EXPECT_EQ(read_file(dir.path("out.z64")), kSource);
  // kFourth has 4148 bytes, neither the 4096 of the patch's source nor the 4136 of its target.
  // Here -f must change nothing: the status stays 1 and no output appears.
  const Outcome other = patcher(dir, {"-f", "-1", "old.z64", "-2", "p.ups", "-o", "other.z64"});
  EXPECT_EQ(other.status, 1);
  EXPECT_FALSE(file_exists(dir.path("other.z64")));
}

// OVP: -f is OVPFIX's, past a wrong country code or checksum and nothing
// else; its result is OVPFIX -f's, byte for byte.
TEST(PatcherForce, OvpAsOvpfixDoes) {
  const Bytes patch = ovp_patch(kSource, kTarget);
  struct Row {
    const char* what;
    std::size_t at;  // the header byte changed in the image
    bool waived;
  };
  const Row rows[] = {
      {"another country", 0x3E, true},
      {"another checksum", 0x10, true},
      {"another game", 0x3C, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    // XOR with a value other than zero changes the byte whatever it held, so the image is sure to
    // differ from the one the patch was made for at exactly this place.
    const Bytes image = with_byte(kSource, row.at, static_cast<std::uint8_t>(kSource[row.at] ^ 0x21));
    write_file(dir.path("game.z64"), image);
    write_file(dir.path("p.ovp"), patch);
    const Outcome refused = patcher(dir, {"-1", "game.z64", "-2", "p.ovp", "-o", "out.z64"});
    EXPECT_EQ(refused.status, 1);
    // Compares two truth values: the hint about -f must be there in the rows that can be waived
    // and must be absent in the other, so a user is not sent to an option that would not help.
    EXPECT_EQ(refused.err.find(" (-f goes on past it); nothing written\n") != std::string::npos, row.waived) << refused.err;
    const Outcome forced = patcher(dir, {"-q", "-f", "-1", "game.z64", "-2", "p.ovp", "-o", "out.z64"});
    EXPECT_EQ(forced.status, row.waived ? 0 : 1);
    write_file(dir.path("copy.z64"), image);
    // OVPFIX is given no output name and changes its -1 file in place, so it works on a copy. Both
    // programs thus start from the same bytes, and the result of one stands in out.z64, of the
    // other in copy.z64.
    const Outcome fix = run_process(OVPFIX_PATH, {"-q", "-f", "-1", "copy.z64", "-2", "p.ovp"}, dir.root());
    EXPECT_EQ(fix.status, forced.status);
    if (row.waived) {
      EXPECT_EQ(read_file(dir.path("out.z64")), read_file(dir.path("copy.z64")));
    }
    // Image, patch and copy are there in each row; out.z64 is the fourth where -f let the run
    // through.
    const std::size_t files = row.waived ? 4 : 3;
    EXPECT_EQ(files_in(dir).size(), files);
  }
}

// Every refusal: its exact line on standard error, status 1 (2 for nothing
// to do), and the folder as it was, no output and no temporary file.
TEST(PatcherRefusals, LeaveNoFile) {
  const Bytes bps = bps_patch(kSource, kTarget);
  struct Row {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string nothing = "; nothing written\n";
  // The cut row takes 13 bytes off: the 12-byte footer and one byte before it. The reader then
  // takes the last four remaining bytes for the patch CRC. With a patch of 100 bytes, 87 remain,
  // the false CRC lies at 83 to 86 and the sum runs over the first 83, hence size - 17 for both.
  // In the row where both patches are already held, status 2 comes with an empty standard error,
  // since nothing failed.
  const std::vector<Row> rows = {
      {"another file stands at the output", {"-1", "a.z64", "-2", "p.bps", "-o", "notes.txt"}, 1,
       "OVPPATCH: notes.txt already exists: give another -o, or -r to replace it\n"},
      {"the output is the image under another name", {"-1", "a.z64", "-2", "p.bps", "-o", "link.z64"}, 1,
       "OVPPATCH: link.z64 is the image (-1): give another -o, or -r to replace it\n"},
      {"the output is the patch", {"-1", "a.z64", "-2", "p.bps", "-o", "p.bps"}, 1,
       "OVPPATCH: p.bps is a patch (-2): give another -o, or -r to replace it\n"},
      {"an image that already holds both patches", {"-1", "b.z64", "-2", "p.bps", "-2", "p.bps", "-o", "x"}, 2, ""},
      {"a cut patch", {"-1", "a.z64", "-2", "cut.bps", "-o", "x"}, 1,
       "OVPPATCH: patch 1 (cut.bps): damaged or cut download: fetch it again (it holds CRC-32 " +
           hex8(minimal::le32(cut(bps, bps.size() - 13), bps.size() - 17)) + ", its bytes give " +
           hex8(minimal::crc32_bits(bps.data(), bps.size() - 17)) + ")" + nothing},
      {"an image given as the patch", {"-1", "a.z64", "-2", "b.z64", "-o", "x"}, 1,
       "OVPPATCH: patch 1 (b.z64): this file is a cartridge image, not a patch: were the two swapped?" + nothing},
      {"a file that is no patch", {"-1", "a.z64", "-2", "notes.txt", "-o", "x"}, 1,
       "OVPPATCH: patch 1 (notes.txt): this file is not a patch of a format this program reads" + nothing},
      {"a missing patch", {"-1", "a.z64", "-2", "none.bps", "-o", "x"}, 1,
       "OVPPATCH: cannot open none.bps: No such file or directory\n"},
      {"a layout -l does not know", {"-l", "rom", "-1", "a.z64", "-2", "p.bps", "-o", "x"}, 1,
       "OVPPATCH: -l takes z64, v64 or n64, not \"rom\"\n"},
      {"a conversion to no layout", {"-1", "a.z64", "-o", "x.bin"}, 1,
       "OVPPATCH: x.bin: its extension names no layout (.z64, .v64, .n64): give one with -l\n"},
      {"a conversion of a file in no layout", {"-1", "notes.txt", "-o", "x.z64"}, 1,
       "OVPPATCH: notes.txt is not in a layout this program knows: it cannot be converted\n"},
      {"a patch made in a format -c does not make", {"-c", "-1", "a.z64", "-2", "b.z64", "-o", "x.ips"}, 1,
       "OVPPATCH: x.ips: -c makes BPS (.bps) and OVP (.ovp) patches; the name ends in neither\n"},
      {"a make from a file that is no image", {"-c", "-1", "notes.txt", "-2", "b.z64", "-o", "x.bps"}, 1,
       "OVPPATCH: notes.txt: its first bytes 6E 6F 74 65 are none of the three layouts: not a cartridge image, or a "
       "damaged one\n"},
      {"-u and -o name one file", {"-1", "a.z64", "-2", "p.bps", "-o", "x", "-u", "x"}, 1,
       "OVPPATCH: -u and -o name one file\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    write_file(dir.path("a.z64"), kSource);
    write_file(dir.path("b.z64"), kTarget);
    write_file(dir.path("p.bps"), bps);
    write_file(dir.path("cut.bps"), cut(bps, bps.size() - 13));
    write_file(dir.path("notes.txt"), Bytes{'n', 'o', 't', 'e', 's', '\n'});
    // A hard link is a second name for the same file, so comparing path strings would not reveal
    // that link.z64 is the image. An ASSERT, since without the link that row would test something
    // else.
    ASSERT_EQ(::link(dir.path("a.z64").c_str(), dir.path("link.z64").c_str()), 0);
    const std::map<std::string, Bytes> before = files_in(dir);
    const Outcome r = patcher(dir, row.args);
    // Compares the whole folder before and after, so a leftover temporary file fails the row just
    // as a written output or a changed input would.
    EXPECT_EQ(files_in(dir), before);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
  }
}

// -r replaces a file that stands at the output, the image too (which is
// never opened for writing: its old bytes stay under every other name).
TEST(PatcherRefusals, ReplaceWhenAsked) {
  TempDir dir;
  write_file(dir.path("a.z64"), kSource);
  write_file(dir.path("p.bps"), bps_patch(kSource, kTarget));
  // The second name shows how the replacement happens. Writing into a.z64 would change old.z64 as
  // well, while putting a new file in its place leaves the old bytes under the other name.
  ASSERT_EQ(::link(dir.path("a.z64").c_str(), dir.path("old.z64").c_str()), 0);
  const Outcome r = patcher(dir, {"-q", "-r", "-1", "a.z64", "-2", "p.bps", "-o", "a.z64"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.path("a.z64")), kTarget);
  EXPECT_EQ(read_file(dir.path("old.z64")), kSource);
  EXPECT_EQ(files_in(dir).size(), 3u);
}

// A refusal after an output or undo patch was put in its place takes back
// only what this run placed: the image that -r was to replace stays, and an
// undo patch does not outlive the output it undoes.
TEST(PatcherRefusals, WhatCannotBePlacedTakesBackOnlyThisRunsFiles) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string err;
  };
  // One row blocks the place of the undo patch, the other that of the output. Whichever of the two
  // the program places first, one row thus fails when the other file may already be in position
  // and has to be taken back.
  const std::vector<Row> rows = {
      {"an undo patch that cannot be placed, the output to replace the image",
       {"-q", "-r", "-1", "a.z64", "-2", "p.bps", "-o", "a.z64", "-u", "dir"},
       "OVPPATCH: cannot put dir in its place: Is a directory\n"},
      {"an output that cannot be placed after its undo patch",
       {"-q", "-r", "-1", "a.z64", "-2", "p.bps", "-o", "dir", "-u", "undo.bps"},
       "OVPPATCH: cannot put dir in its place: Is a directory\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    write_file(dir.path("a.z64"), kSource);
    write_file(dir.path("p.bps"), bps_patch(kSource, kTarget));
    // A folder at the target makes the final rename fail, although writing the data beforehand
    // works. The failure therefore comes at the very last step, and -r does not get past it.
    std::filesystem::create_directory(dir.path("dir"));
    const Outcome r = patcher(dir, row.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(read_file(dir.path("a.z64")), kSource);
    // Names alone are collected here because files_in would try to read the subfolder as a file.
    // The image's bytes are checked separately above.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.root())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a.z64", "dir", "p.bps"}));
    // The name list does not look inside the subfolder, so this rules out that a file was moved
    // into it instead of over it.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path("dir")));
  }
}

// -j: one JSON object of the run.
TEST(PatcherJson, OneObject) {
  TempDir dir;
  write_file(dir.path("a.z64"), kSource);
  write_file(dir.path("p.bps"), bps_patch(kSource, kTarget));
  const Outcome r = patcher(dir, {"-j", "-1", "a.z64", "-2", "p.bps", "-o", "b.z64"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string size = std::to_string(kTarget.size());
  // The whole object is compared, with order of keys, indentation and nulls, since other programs
  // may read it. "words" repeats the sentence of the text output, and the keys that do not apply
  // to this run are present as null and not left out.
  EXPECT_EQ(r.out, "{\n"
                   "  \"program\": \"OVPPATCH\",\n"
                   "  \"mode\": \"apply\",\n"
                   "  \"status\": 0,\n"
                   "  \"image\": {\n"
                   "    \"path\": \"a.z64\",\n"
                   "    \"layout\": \"BigEndian\",\n"
                   "    \"size\": 4096,\n"
                   "    \"crc32\": \"" + crc_text(kSource) + "\"\n"
                   "  },\n"
                   "  \"patches\": [{\n"
                   "      \"path\": \"p.bps\",\n"
                   "      \"format\": \"BPS\",\n"
                   "      \"verdict\": \"applies\",\n"
                   "      \"words\": \"" + applies(kTarget) + "\",\n"
                   "      \"appliedIn\": null,\n"
                   "      \"held\": false,\n"
                   "      \"forced\": false\n"
                   "    }],\n"
                   "  \"output\": {\n"
                   "    \"path\": \"b.z64\",\n"
                   "    \"layout\": \"BigEndian\",\n"
                   "    \"size\": " + size + ",\n"
                   "    \"crc32\": \"" + crc_text(kTarget) + "\"\n"
                   "  },\n"
                   "  \"undo\": null,\n"
                   "  \"nothingToDo\": null,\n"
                   "  \"error\": null\n"
                   "}\n");
  // With -j a refusal goes into the object on standard output and standard error stays empty. The
  // message is the same as in the text mode but without the program's name in front, and as the
  // last key it has no comma after it.
  const Outcome refused = patcher(dir, {"-j", "-1", "a.z64", "-2", "p.bps", "-o", "p.bps"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "");
  EXPECT_NE(refused.out.find("  \"error\": \"p.bps is a patch (-2): give another -o, or -r to replace it\"\n"),
            std::string::npos);
}

const char* const kStrace = "/usr/bin/strace";

// OVPPATCH `command` run in `dir` under strace, killed at the `when`-th `call`.
void run_killed(const TempDir& dir, const char* call, int when, const std::vector<std::string>& command) {
  // The trace goes to /dev/null so it does not mix with the program's output, and -f follows child
  // processes, which matters when the patcher starts OVPMAKE. For write and 3 the expression reads
  // "inject=write:signal=KILL:when=3".
  std::vector<std::string> args = {"-o", "/dev/null", "-f", "-e",
                                   std::string("inject=") + call + ":signal=KILL:when=" + std::to_string(when), kPatcher};
  args.insert(args.end(), command.begin(), command.end());
  // The outcome is dropped on purpose: if the call happens fewer than `when` times the command
  // simply finishes, so the status says nothing either way. The callers judge by the files.
  run_process(kStrace, args, dir.root());
}

// A kill at each write, flush and rename (strace's inject): the output is
// whole or absent, and the same command run again finishes with no other
// file left.
TEST(PatcherKill, AtEachWriteTheOutputIsWholeOrAbsent) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "no strace";
  // Three times 2^20 is 3145728 bytes, far more than the 4096 of the other tests, so a partly
  // written output would be easy to tell from a whole one.
  const Bytes big_source = make_image(3 << 20, 7);
  const Bytes big_target = changed(big_source, 0x1000, 0x11, 5000);
  const Bytes undo_want = bps_patch(big_target, big_source);
  // Five calls at six positions give 30 kills, each in a fresh folder. An early openat can strike
  // before the program has done any work; then neither output exists and the second run does
  // everything.
  for (const char* call : {"write", "fsync", "renameat2", "openat", "unlink"}) {
    for (int when = 1; when <= 6; ++when) {
      SCOPED_TRACE(std::string(call) + " #" + std::to_string(when));
      TempDir dir;
      write_file(dir.path("a.z64"), big_source);
      write_file(dir.path("p.bps"), bps_patch(big_source, big_target));
      const std::vector<std::string> command = {"-q", "-1", "a.z64", "-2", "p.bps", "-o", "b.z64", "-u", "u.bps"};
      run_killed(dir, call, when, command);
      for (const char* name : {"b.z64", "u.bps"}) {
        // Absence is allowed and so is one file without the other, as the kill may fall between
        // placing the two. What must not happen is a file under its final name with part of its
        // bytes.
        if (file_exists(dir.path(name))) {
          EXPECT_EQ(read_file(dir.path(name)), std::string(name) == "b.z64" ? big_target : undo_want) << name;
        }
      }
      // The same command again: it finishes the job.
      const Outcome again = run_process(kPatcher, command, dir.root());
      // The command has no -r, although a kill after the placing may have left b.z64 or u.bps
      // behind. The program must accept a finished result of its own and end with 0, where a
      // foreign file at that name would be refused.
      EXPECT_EQ(again.status, 0) << again.err;
      const std::map<std::string, Bytes> want = {{"a.z64", big_source},
                                                 {"p.bps", bps_patch(big_source, big_target)},
                                                 {"b.z64", big_target},
                                                 {"u.bps", undo_want}};
      // An exact list of four files, so whatever temporary file the killed run left must be gone
      // once the second run ends.
      EXPECT_EQ(files_in(dir), want);
    }
  }
}

// A make of an OVP patch killed at each write, OVPMAKE's own included: the
// patch is whole or absent, and the same command again leaves no other file.
TEST(PatcherKill, AnOvpMakeIsWholeOrAbsent) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "no strace";
  const Bytes big_source = make_image(3 << 20, 7);
  const Bytes big_target = changed(big_source, 0x1000, 0x11, 0);
  // Made outside strace by an undisturbed OVPMAKE, which gives the bytes that the interrupted and
  // repeated runs have to match.
  const Bytes want = ovp_patch(big_source, big_target);
  // Both rename and renameat2 are listed because the patcher and the OVPMAKE it starts need not
  // use the same call. One that does not occur kills nothing, and the case is then a plain run
  // followed by a repeat.
  for (const char* call : {"write", "fsync", "rename", "renameat2", "unlink"}) {
    for (int when = 1; when <= 4; ++when) {
      SCOPED_TRACE(std::string(call) + " #" + std::to_string(when));
      TempDir dir;
      write_file(dir.path("a.z64"), big_source);
      write_file(dir.path("b.z64"), big_target);
      const std::vector<std::string> command = {"-q", "-c", "-1", "a.z64", "-2", "b.z64", "-o", "p.ovp"};
      run_killed(dir, call, when, command);
      if (file_exists(dir.path("p.ovp"))) {
        EXPECT_EQ(read_file(dir.path("p.ovp")), want);
      }
      // If the first run finished its patch, this one meets p.ovp already in place without -r and
      // must still end with 0.
      const Outcome again = run_process(kPatcher, command, dir.root());
      EXPECT_EQ(again.status, 0) << again.err;
      const std::map<std::string, Bytes> files = {{"a.z64", big_source}, {"b.z64", big_target}, {"p.ovp", want}};
      EXPECT_EQ(files_in(dir), files);
    }
  }
}

// The corpus pairs' xdelta3 patches, applied: the bytes `xdelta3 -d` writes.
TEST(PatcherCorpus, XdeltaPatchesGiveWhatXdelta3Gives) {
  const std::filesystem::path corpus = CORPUS_DIR;
  // One file stands for the whole corpus: if it is missing the test is skipped, and if it is there
  // the other pairs are expected too.
  if (!std::filesystem::exists(corpus / "gbemu-old.z64")) GTEST_SKIP() << "no corpus beside the project";
  OVP_NEED_XDELTA3();
  for (const char* name : {"gbemu", "snesemu", "tile"}) {
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{{"-S", "none"}, {"-9"}}) {
      SCOPED_TRACE(std::string(name) + " " + options[0]);
      TempDir dir;
      const Bytes old_image = read_file((corpus / (std::string(name) + "-old.z64")).string());
      const Bytes new_image = read_file((corpus / (std::string(name) + "-new.z64")).string());
      write_file(dir.path("old.z64"), old_image);
      write_file(dir.path("p.xdelta"), vcdiff_patch(old_image, new_image, options));
      // Here xdelta3 decodes the patch itself, with -s naming the source. Its output is the
      // reference, so the test asks for agreement between two decoders on the same patch.
      const Outcome decoded = run_process(xdelta3_path(), {"-d", "-s", "old.z64", "p.xdelta", "x3.z64"}, dir.root());
      // Fatal, because without x3.z64 the comparison at the end would have nothing to compare
      // with.
      ASSERT_EQ(decoded.status, 0) << decoded.err;
      const Outcome r = patcher(dir, {"-q", "-1", "old.z64", "-2", "p.xdelta", "-o", "ours.z64"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(dir.path("ours.z64")), read_file(dir.path("x3.z64")));
    }
  }
}

}  // namespace
}  // namespace ovp::test
