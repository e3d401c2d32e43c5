// OVPMAKE end to end: the built program, its exact output and the files it
// leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support.h"

namespace ovp::test {
namespace {

const std::string kMake = OVPMAKE_PATH;

const std::string kUsage = banner("OVPMAKE") +
                           "OVPMAKE <options>\n"
                           " -1 <Filename>      : File 1 / Original File\n"
                           " -2 <Filename>      : File 2 / Modified File\n"
                           " -o <Filename>      : Output File / OVP File\n"
                           " -d \"<Image Title>\" : Description\n"
                           " -q                 : Quiet Mode\n";
const std::string kUnknown = "Unknown option ?\n" + kUsage;
const std::string kProgress = banner("OVPMAKE") + "Writing Headers...Done\nFinding Changes...Done\n";

// A folder with the inputs the cases name: orig, mod (three bytes changed),
// same (a copy of orig), bad (no signature), short (three bytes).
class Inputs {
 public:
  Inputs() {
    original = make_image(1000, 5);
    modified = original;
    modified[300] ^= 1;
    modified[301] ^= 1;
    modified[900] ^= 1;
    write_file(dir.path("orig"), original);
    write_file(dir.path("mod"), modified);
    write_file(dir.path("same"), original);
    Bytes bad = original;
    bad[0] = 0x40;
    write_file(dir.path("bad"), bad);
    write_file(dir.path("short"), Bytes{0x80, 0x37, 0x12});
  }
  Outcome make(const std::vector<std::string>& args) const { return run_program(kMake, args, dir.root()); }

  TempDir dir;
  Bytes original, modified;
};

TEST(OvpmakeCommandLine, MessagesStatusAndFiles) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    bool patch_left;  // a file at "out" afterwards
  } cases[] = {
      {"no arguments", {}, 1, kUsage, "", false},
      {"-o missing", {"-1", "orig", "-2", "mod"}, 1, kUsage, "", false},
      {"four paths", {"-1", "orig", "-2", "mod", "-o", "out", "-2", "mod"}, 1, kUsage, "", false},
      {"a path given twice, -o never", {"-1", "orig", "-1", "mod", "-2", "mod"}, 1, kUsage, "", false},
      {"unknown letter", {"-1", "orig", "-x", "-2", "mod", "-o", "out"}, 1, kUnknown,
       "OVPMAKE: illegal option -- x\n", false},
      {"unknown letter after -q", {"-q", "-x", "-1", "orig", "-2", "mod", "-o", "out"}, 1, kUnknown,
       "OVPMAKE: illegal option -- x\n", false},
      {"unknown letter grouped with -q", {"-qx"}, 1, kUnknown, "OVPMAKE: illegal option -- x\n", false},
      {"-o without its path", {"-1", "orig", "-2", "mod", "-o"}, 1, kUnknown,
       "OVPMAKE: option requires an argument -- o\n", false},
      {"-d without its text", {"-q", "-d"}, 1, kUnknown, "OVPMAKE: option requires an argument -- d\n",
       false},
      {"-1 takes -2 as its path", {"-1", "-2", "mod", "-o", "out"}, 1, kUsage, "", false},
      {"a plain word first", {"orig", "-1", "orig", "-2", "mod", "-o", "out"}, 1, kUsage, "", false},
      {"-- ends the options", {"--", "-1", "orig", "-2", "mod", "-o", "out"}, 1, kUsage, "", false},
      {"missing original", {"-1", "nothing", "-2", "mod", "-o", "out"}, 1, "", "", false},
      {"missing modified", {"-1", "orig", "-2", "nothing", "-o", "out"}, 1, "", "", false},
      {"invalid original", {"-1", "bad", "-2", "mod", "-o", "out"}, 1, "bad is an Invalid Image\n", "", false},
      {"invalid modified", {"-1", "orig", "-2", "bad", "-o", "out"}, 1, "bad is an Invalid Image\n", "", false},
      {"invalid, quiet", {"-q", "-1", "bad", "-2", "mod", "-o", "out"}, 1, "", "", false},
      {"three-byte input", {"-1", "orig", "-2", "short", "-o", "out"}, 1, "short is an Invalid Image\n", "",
       false},
      {"a folder as input", {"-1", ".", "-2", "mod", "-o", "out"}, 1, ". is an Invalid Image\n", "", false},
      {"output in a missing folder", {"-1", "orig", "-2", "mod", "-o", "none/out"}, 1, "", "", false},
      {"identical images", {"-1", "orig", "-2", "same", "-o", "out"}, 0, kProgress + "No Changes Found\n", "",
       false},
      {"identical images, quiet", {"-q", "-1", "orig", "-2", "same", "-o", "out"}, 0, "", "", true},
      {"a normal run", {"-1", "orig", "-2", "mod", "-o", "out", "-d", "Fix"}, 0, kProgress, "", true},
      {"a normal run, quiet", {"-q1", "orig", "-2mod", "-oout"}, 0, "", "", true},
      {"words after the options are ignored", {"-1", "orig", "-2", "mod", "-o", "out", "x", "-q"}, 0,
       kProgress, "", true},
      {"output is the original", {"-1", "orig", "-2", "mod", "-o", "./orig"}, 1,
       "Output File is an Input File\n", "", false},
      {"output is the modified image", {"-1", "orig", "-2", "mod", "-o", "mod"}, 1,
       "Output File is an Input File\n", "", false},
      {"output is an input, quiet", {"-q", "-1", "orig", "-2", "mod", "-o", "mod"}, 1, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Inputs in;
    const Outcome r = in.make(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(file_exists(in.dir.path("out")), c.patch_left);
    // The inputs are never touched.
    EXPECT_EQ(read_file(in.dir.path("orig")), in.original);
    EXPECT_EQ(read_file(in.dir.path("mod")), in.modified);
  }
}

TEST(OvpmakeCommandLine, OutputNamedThroughAnotherPathOfTheInput) {
  Inputs in;
  ASSERT_EQ(::symlink("mod", in.dir.path("link").c_str()), 0);
  const Outcome r = in.make({"-1", "orig", "-2", "mod", "-o", in.dir.path("link")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Output File is an Input File\n");
  EXPECT_EQ(read_file(in.dir.path("mod")), in.modified);
}

TEST(OvpmakeCommandLine, FailedInputProbeLeavesAnExistingOutputAlone) {
  Inputs in;
  write_file(in.dir.path("out"), Bytes{1, 2, 3});
  EXPECT_EQ(in.make({"-1", "orig", "-2", "bad", "-o", "out"}).status, 1);
  EXPECT_EQ(read_file(in.dir.path("out")), (Bytes{1, 2, 3}));
}

TEST(OvpmakeCommandLine, DevicesAreWrittenButNeverRemoved) {
  Inputs in;
  // Nothing differs: "No Changes Found", and /dev/null stays.
  Outcome r = in.make({"-1", "orig", "-2", "same", "-o", "/dev/null"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kProgress + "No Changes Found\n");
  r = in.make({"-1", "orig", "-2", "mod", "-o", "/dev/null"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kProgress);
  struct stat st;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(OvpmakeCommandLine, APatchThatCannotBeWrittenFails) {
  Inputs in;
  Outcome r = in.make({"-1", "orig", "-2", "mod", "-o", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kProgress + "Write Failed\n");
  r = in.make({"-q", "-1", "orig", "-2", "same", "-o", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Write Failed\n");
  // A file-size limit cuts a regular patch short: it is removed.
  Bytes big = make_image(20000, 1), other = make_image(20000, 2);
  other[0] = 0x80;
  write_file(in.dir.path("big"), big);
  write_file(in.dir.path("other"), other);
  r = run_program(kMake, {"-1", "big", "-2", "other", "-o", "out"}, in.dir.root(), 1000);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kProgress + "Write Failed\n");
  EXPECT_FALSE(file_exists(in.dir.path("out")));
}

TEST(OvpmakeCommandLine, InputsOf2GiBAreRefused) {
  Inputs in;
  // A sparse file of 2^31 bytes that starts with a signature.
  const std::string huge = in.dir.path("huge");
  write_file(huge, Bytes{0x80, 0x37, 0x12, 0x40});
  ASSERT_EQ(::truncate(huge.c_str(), off_t{1} << 31), 0);
  Outcome r = in.make({"-1", "huge", "-2", "mod", "-o", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "huge is too Large\n");
  EXPECT_FALSE(file_exists(in.dir.path("out")));
  r = in.make({"-q", "-1", "orig", "-2", "huge", "-o", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(file_exists(in.dir.path("out")));
}

TEST(OvpmakeCommandLine, LongArgumentsAreHeldWhole) {
  Inputs in;
  // A path of more than 255 characters, through folders of 100.
  std::string rel;
  for (int i = 0; i < 4; ++i) {
    rel += std::string(100, static_cast<char>('a' + i)) + "/";
    ASSERT_EQ(::mkdir(in.dir.path(rel).c_str(), 0755), 0);
  }
  const std::string description(300, 'D');
  write_file(in.dir.path(rel + "original"), in.original);
  const Outcome r = in.make({"-q", "-1", rel + "original", "-2", "mod", "-o", rel + "patch", "-d", description});
  EXPECT_EQ(r.status, 0);
  const Bytes patch = read_file(in.dir.path(rel + "patch"));
  EXPECT_EQ(std::string(patch.begin() + 7, patch.begin() + 57), std::string(50, 'D'));
}

// The patch OVPMAKE writes for two byte strings.
Bytes make_patch(const Bytes& original, const Bytes& modified, const std::vector<std::string>& extra = {}) {
  TempDir dir;
  write_file(dir.path("a"), original);
  write_file(dir.path("b"), modified);
  std::vector<std::string> args = {"-q", "-1", "a", "-2", "b", "-o", "p"};
  args.insert(args.end(), extra.begin(), extra.end());
  const Outcome r = run_program(kMake, args, dir.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  return file_exists(dir.path("p")) ? read_file(dir.path("p")) : Bytes{};
}

TEST(OvpmakePatch, EveryByteOfASmallPatch) {
  const Bytes original = make_image(600, 9);
  Bytes modified = original;
  modified[0x3E] = 'J';  // a header byte may change too
  modified[520] = 0xAB;
  const Bytes patch = make_patch(original, modified, {"-d", "Japanese"});
  Bytes want = {'O', 'V', 'P', '1', '0', 1, 0};
  const std::string field = "Japanese" + std::string(42, ' ');
  want.insert(want.end(), field.begin(), field.end());
  want.insert(want.end(), {1, 'A', 'B', 'E', 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 0, 0});
  want.insert(want.end(), {0x58, 0x02, 0, 0});     // 600
  want.insert(want.end(), {0x3E, 0, 0, 0, 1, 'J'});
  want.insert(want.end(), {0x08, 0x02, 0, 0, 1, 0xAB});  // 520
  EXPECT_EQ(patch, want);
}

TEST(OvpmakePatch, ImageBlockIsTheSameInBothOrdersButTheFormatByte) {
  const Bytes original = make_image(512, 4);
  Bytes modified = original;
  modified[100] ^= 0xFF;
  const Bytes be = make_patch(original, modified);
  const Bytes ps = make_patch(pair_swap(original), pair_swap(modified));
  ASSERT_EQ(be.size(), ps.size());
  EXPECT_EQ(be[57], 1);
  EXPECT_EQ(ps[57], 0);
  EXPECT_TRUE(std::equal(be.begin() + 58, be.begin() + 78, ps.begin() + 58));
  // The records are in the order of the image: position 100 becomes 101.
  EXPECT_EQ(get_le32(&ps[78]), 101);
}

TEST(OvpmakePatch, InputsInDifferentOrdersAreComparedAsStored) {
  const Bytes original = make_image(64, 4);
  const Bytes patch = make_patch(original, pair_swap(original));
  EXPECT_EQ(patch[57], 1) << "the ImageBlock describes the original";
  EXPECT_GT(patch.size(), 78u);
}

TEST(OvpmakePatch, SizeChangesWithoutDifferingBytesKeepTheFrontOnly) {
  Inputs in;
  Bytes grown = in.original;
  grown.resize(1500, 0);
  const Bytes shrunk(in.original.begin(), in.original.begin() + 700);
  write_file(in.dir.path("grown"), grown);
  write_file(in.dir.path("shrunk"), shrunk);
  for (auto [name, size] : {std::pair<const char*, int>{"grown", 1500}, {"shrunk", 700}}) {
    SCOPED_TRACE(name);
    const Outcome r = in.make({"-1", "orig", "-2", name, "-o", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kProgress) << "the sizes differ: no \"No Changes Found\"";
    const Bytes patch = read_file(in.dir.path("out"));
    ASSERT_EQ(patch.size(), 78u);
    EXPECT_EQ(get_le32(&patch[74]), size);
  }
}

TEST(OvpmakePatch, ShortOriginalGivesZeroIdentityBytes) {
  Bytes original = make_image(0x18, 2);  // ends with the checksum words
  Bytes modified = make_image(0x40, 2);
  const Bytes patch = make_patch(original, modified);
  const Bytes block(patch.begin() + 57, patch.begin() + 74);
  EXPECT_EQ(block, (Bytes{1, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace ovp::test
