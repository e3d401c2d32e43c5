// OVPMAKE end to end: the built program, its exact output and the files it
// leaves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "programs/ovpmake/creator.h"
#include "tests/model.h"
#include "tests/support.h"

namespace ovp::test {
namespace {

// The path is set at build time. Tests that pass it on run the built program as a process of its
// own; the fault tests further down call creator::run inside the test process instead.
const std::string kMake = OVPMAKE_PATH;

// Usage errors are expected on standard output, banner included. Standard error carries only the
// option parser's own line, which is why the cases below hold out and err apart.
const std::string kUsage = banner("OVPMAKE") +
                           "OVPMAKE <options>\n"
                           " -1 <Filename>      : File 1 / Original File\n"
                           " -2 <Filename>      : File 2 / Modified File\n"
                           " -o <Filename>      : Output File / OVP File\n"
                           " -d \"<Image Title>\" : Description\n"
                           " -q                 : Quiet Mode\n";
const std::string kUnknown = "Unknown option ?\n" + kUsage;
// Without -q both steps are reported before a write failure shows up, so a failed write is
// expected as this text followed by "Write Failed".
const std::string kProgress = banner("OVPMAKE") + "Writing Headers...Done\nFinding Changes...Done\n";

// The temporary files left in a folder.
std::vector<std::string> temporaries(const std::string& dir) {
  // Only the given folder is listed, not its subfolders, so a test whose output lies deeper has to
  // ask about that folder separately.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".incomplete-") != std::string::npos) names.push_back(name);
  }
  return names;
}

// A folder with the inputs the cases name: orig, mod (three bytes changed),
// same (a copy of orig), bad (no signature), short (three bytes).
class Inputs {
 public:
  Inputs() {
    original = make_image(1000, 5);
    modified = original;
    // Flipping a bit makes the byte differ whatever the image holds there. 300 and 301 are
    // neighbours and 900 stands apart, so the pair has both a run and a lone change, with the
    // header left alone.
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
    // A pair whose patch (about 20 KB) is larger than a small file-size limit.
    Bytes other = make_image(20000, 2);
    other[0] = 0x80;
    write_file(dir.path("big"), make_image(20000, 1));
    write_file(dir.path("other"), other);
  }
  // The scratch folder is the working directory of the run, so the bare names in the arguments
  // ("orig", "out") lead to the files written above.
  Outcome make(const std::vector<std::string>& args) const { return run_process(kMake, args, dir.root()); }

  TempDir dir;
  Bytes original, modified;
};

// Options end at the first plain word. With "-1 -2 mod -o out", -1 takes "-2" as its path, "mod"
// then ends the options and -o is never read, so usage is printed. After a full set of options the
// same rule makes a trailing "-q" just a word, and progress still appears. Four path options are
// refused, and so are three when one is repeated and -o is absent: the number of paths alone does
// not decide.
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
  // A new set of inputs for each case keeps an "out" left by one case from counting as the result
  // of the next.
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

// The output and the input differ as strings here, so comparing the names given would miss the
// clash; the program has to find that both lead to the same file.
TEST(OvpmakeCommandLine, OutputNamedThroughAnotherPathOfTheInput) {
  Inputs in;
  ASSERT_EQ(::symlink("mod", in.dir.path("link").c_str()), 0);
  const Outcome r = in.make({"-1", "orig", "-2", "mod", "-o", in.dir.path("link")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Output File is an Input File\n");
  EXPECT_EQ(read_file(in.dir.path("mod")), in.modified);
}

TEST(OvpmakeCommandLine, AnExistingOutputIsReplacedOnlyByACompletePatch) {
  const Bytes old_file = {'o', 'l', 'd'};
  // What stands at the output path after the run: the earlier bytes, a complete new patch, or no
  // file.
  enum class Left { Old, Patch, Nothing };
  struct Case {
    const char* what;
    std::vector<std::string> args;  // "out" names the output
    // In bytes, with -1 for no limit. 1000 lies far below the patch of about 20 KB that big and
    // other give, so writing breaks off partway.
    long size_limit;
    int status;
    std::string out;
    Left left;
  } cases[] = {
      {"a failed input probe", {"-1", "orig", "-2", "bad", "-o", "out"}, -1, 1, "bad is an Invalid Image\n",
       Left::Old},
      {"a missing input", {"-1", "nothing", "-2", "mod", "-o", "out"}, -1, 1, "", Left::Old},
      {"a file-size limit below the patch", {"-1", "big", "-2", "other", "-o", "out"}, 1000, 1,
       kProgress + "Write Failed\n", Left::Old},
      {"a normal run", {"-1", "orig", "-2", "mod", "-o", "out"}, -1, 0, kProgress, Left::Patch},
      {"identical images, quiet: the front alone", {"-q", "-1", "orig", "-2", "same", "-o", "out"}, -1, 0, "",
       Left::Patch},
      // No patch at the output path afterwards, as when nothing stood there.
      {"identical images", {"-1", "orig", "-2", "same", "-o", "out"}, -1, 0, kProgress + "No Changes Found\n",
       Left::Nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Inputs in;
    write_file(in.dir.path("out"), old_file);
    const Outcome r = run_process(kMake, c.args, in.dir.root(), c.size_limit);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // Holds for failed runs as well as successful ones: a run that ends by itself takes its
    // temporary file away or turns it into the output.
    EXPECT_TRUE(temporaries(in.dir.root()).empty());
    switch (c.left) {
      case Left::Old: EXPECT_EQ(read_file(in.dir.path("out")), old_file); break;
      case Left::Nothing: EXPECT_FALSE(file_exists(in.dir.path("out"))); break;
      case Left::Patch: {
        // The same command is run again onto a name where nothing stood, and the two files must
        // match, which shows that no byte of the old file got into the patch. Replacing the last
        // argument works only while the output path comes last in these cases.
        std::vector<std::string> args = c.args;
        args.back() = "fresh";
        ASSERT_EQ(in.make(args).status, 0);
        EXPECT_EQ(read_file(in.dir.path("out")), read_file(in.dir.path("fresh")));
      }
    }
  }
}

// Root may write any file: run by root, the program runs as "nobody", from a
// copy in the scratch folder that every user may enter.
TEST(OvpmakeCommandLine, AnOutputThatMayNotBeWrittenIsNotReplaced) {
  // Renaming a file over another needs write access to the folder, not to the file replaced, so
  // mode 0444 alone would not stop a rename. The program must look at the rights of the old file
  // itself, and the empty output shows that it gives up before any progress is printed.
  Inputs in;
  write_file(in.dir.path("out"), Bytes{1, 2, 3});
  ASSERT_EQ(::chmod(in.dir.path("out").c_str(), 0444), 0);
  const Outcome r = run_copy_as_user(kMake, {"-1", "orig", "-2", "mod", "-o", "out"}, in.dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(in.dir.path("out")), (Bytes{1, 2, 3}));
  EXPECT_TRUE(temporaries(in.dir.root()).empty());
}

// Renaming onto a link would replace the link and leave its target as it was, so the program has
// to follow the links first. "chain" leads through latest.ovp to store/v2.ovp, which takes two
// steps, and "next" names a file that does not exist until the run creates it.
TEST(OvpmakeCommandLine, ALinkAsOutputHasItsTargetReplaced) {
  Inputs in;
  ASSERT_EQ(::mkdir(in.dir.path("store").c_str(), 0755), 0);
  write_file(in.dir.path("store/v2.ovp"), Bytes{1, 2, 3});
  ASSERT_EQ(::symlink("store/v2.ovp", in.dir.path("latest.ovp").c_str()), 0);
  ASSERT_EQ(::symlink("latest.ovp", in.dir.path("chain").c_str()), 0);
  ASSERT_EQ(::symlink("store/v3.ovp", in.dir.path("next").c_str()), 0);  // nothing there yet
  ASSERT_EQ(in.make({"-q", "-1", "orig", "-2", "mod", "-o", "fresh"}).status, 0);
  const Bytes patch = read_file(in.dir.path("fresh"));
  auto link_of = [&](const char* name) {
    // lstat looks at the link itself, where stat would follow it and report the target. readlink
    // adds no terminating zero, so the string is built from the length it returns.
    struct stat st;
    if (::lstat(in.dir.path(name).c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::string("not a link");
    char target[256] = {};
    return std::string(target, static_cast<std::size_t>(::readlink(in.dir.path(name).c_str(), target, 255)));
  };
  for (const char* output : {"latest.ovp", "chain", "next"}) {
    SCOPED_TRACE(output);
    const std::string target = output == std::string("next") ? "store/v3.ovp" : "store/v2.ovp";
    // Put back before each pass; otherwise the patch written through latest.ovp would still be
    // there and the pass through "chain" would succeed without writing anything.
    write_file(in.dir.path("store/v2.ovp"), Bytes{1, 2, 3});
    const Outcome r = in.make({"-q", "-1", "orig", "-2", "mod", "-o", output});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(in.dir.path(target)), patch);
    EXPECT_EQ(link_of("latest.ovp"), "store/v2.ovp");
    EXPECT_EQ(link_of("chain"), "latest.ovp");
    EXPECT_EQ(link_of("next"), "store/v3.ovp");
    EXPECT_TRUE(temporaries(in.dir.root()).empty());
    // Both folders are checked, since a temporary file could have been made beside the link or
    // beside its target.
    EXPECT_TRUE(temporaries(in.dir.path("store")).empty());
  }
  // A link to an input is an input.
  ASSERT_EQ(::symlink("../mod", in.dir.path("store/to-mod").c_str()), 0);
  // A relative link target counts from the folder that holds the link, so "../mod" in store leads
  // to the input mod in the scratch folder.
  const Outcome r = in.make({"-1", "orig", "-2", "mod", "-o", "store/to-mod"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Output File is an Input File\n");
}

TEST(OvpmakeCommandLine, AReplacedOutputKeepsItsRights) {
  Inputs in;
  // The child process inherits this mask, which makes the rights of a newly created file
  // predictable: 0666 without 022 is 0644. Neither 0640 nor 0604 can come about that way, so
  // finding them after the run shows that they were taken over from the old file.
  const mode_t mask = ::umask(022);
  for (const mode_t rights : {mode_t{0640}, mode_t{0604}}) {
    SCOPED_TRACE(rights);
    write_file(in.dir.path("out"), Bytes{1, 2, 3});
    ASSERT_EQ(::chmod(in.dir.path("out").c_str(), rights), 0);
    ASSERT_EQ(in.make({"-q", "-1", "orig", "-2", "mod", "-o", "out"}).status, 0);
    struct stat st;
    ASSERT_EQ(::stat(in.dir.path("out").c_str(), &st), 0);
    // The mask drops the file type, which st_mode holds in its upper bits.
    EXPECT_EQ(st.st_mode & 07777, rights);
  }
  // A new patch gets the usual rights.
  ASSERT_EQ(in.make({"-q", "-1", "orig", "-2", "mod", "-o", "new"}).status, 0);
  struct stat st;
  ASSERT_EQ(::stat(in.dir.path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mode_t{0644});
  ::umask(mask);
}

// For a regular output, identical images without -q leave no file at the path. A device must not
// be treated like that, nor have a finished patch renamed over it, so the check after both runs is
// that /dev/null is still a character device.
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

// On Linux /dev/full can be opened, but writing to it fails for lack of space, so the error comes
// up only once patch bytes are written out.
TEST(OvpmakeCommandLine, APatchThatCannotBeWrittenFails) {
  Inputs in;
  Outcome r = in.make({"-1", "orig", "-2", "mod", "-o", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kProgress + "Write Failed\n");
  // Identical images in quiet mode still write the front of a patch, so this run fails too. Its
  // message is printed in spite of -q, unlike the refusal of an invalid input, which stays silent.
  r = in.make({"-q", "-1", "orig", "-2", "same", "-o", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Write Failed\n");
  struct stat st;
  ASSERT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // A file-size limit cuts a regular patch short: nothing is left of it.
  r = run_process(kMake, {"-1", "big", "-2", "other", "-o", "out"}, in.dir.root(), 1000);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kProgress + "Write Failed\n");
  EXPECT_FALSE(file_exists(in.dir.path("out")));
  EXPECT_TRUE(temporaries(in.dir.root()).empty());
}

TEST(OvpmakeCommandLine, AKilledRunLeavesTheOldOutputWhole) {
  TempDir dir;
  // 64 MiB apart in every byte, so that the run spends a while writing its
  // 68 MB patch: an original of zeros (sparse) and a modified image of 0x5A.
  constexpr std::size_t kMiB = 1 << 20;
  // Only the 64 header bytes are written; truncate extends the file with zeros that take up no
  // disk space.
  write_file(dir.path("a"), make_image(64, 1));
  ASSERT_EQ(::truncate(dir.path("a").c_str(), 64 * kMiB), 0);
  {
    // The first chunk is the header followed by 0x5A. After it is written its first 64 bytes are
    // overwritten, so the other 63 chunks are 0x5A throughout and the files differ everywhere past
    // the header. With at most 255 bytes to a record, the 67,108,800 differing bytes need about
    // 263,172 records, whose 5 leading bytes add some 1.3 MB: hence the 68 MB.
    Bytes chunk = make_image(64, 1);  // the same cartridge header first
    chunk.resize(kMiB, 0x5A);
    std::FILE* f = std::fopen(dir.path("b").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(std::fwrite(chunk.data(), 1, chunk.size(), f), chunk.size());
      std::fill_n(chunk.begin(), 64, 0x5A);
    }
    ASSERT_EQ(std::fclose(f), 0);
  }
  const Bytes old_file = {'o', 'l', 'd'};
  // Whether the kill lands in the middle of the writing depends on timing, so a run that ends
  // first is tried again, up to five times; one run that is caught settles the test.
  for (int attempt = 0; attempt < 5; ++attempt) {
    write_file(dir.path("out"), old_file);
    const int pid = start_program(kMake, {"-q", "-1", "a", "-2", "b", "-o", "out"}, dir.root());
    // Killed once its temporary file holds a few chunks of the patch.
    bool ended = false;
    // Up to 20000 waits of 100 microseconds, at least two seconds in total, so a run that never
    // grows its file cannot hang the test.
    for (int wait = 0; wait < 20000; ++wait) {
      bool grown = false;
      for (const auto& name : temporaries(dir.root())) {
        std::error_code ignored;
        grown |= std::filesystem::file_size(dir.path(name), ignored) >= kMiB;
      }
      int status;
      // With WNOHANG, waitpid returns 0 while the program runs and its pid once it has ended. In
      // the second case the process has been collected, so it must not be signalled or waited for
      // again, and the attempt is given up below.
      if (grown || (ended = ::waitpid(pid, &status, WNOHANG) == pid)) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (ended) continue;  // the run was quicker than the watch: once more
    ::kill(pid, SIGKILL);
    // A death by signal is reported in the shell's manner, 128 plus the signal number: 137 for
    // SIGKILL.
    ASSERT_EQ(wait_program(pid), 128 + SIGKILL);
    EXPECT_EQ(read_file(dir.path("out")), old_file);
    // What a killed run may leave: its temporary file, named after the output.
    const auto left = temporaries(dir.root());
    ASSERT_EQ(left.size(), 1u);
    // rfind with position 0 can match only at the start of the name, so this tests for a prefix.
    EXPECT_EQ(left[0].rfind("out.incomplete-", 0), 0u);
    return;
  }
  FAIL() << "every run ended before it could be killed";
}

TEST(OvpmakeCommandLine, InputsOf2GiBAreRefused) {
  Inputs in;
  // A sparse file of 2^31 bytes that starts with a signature.
  const std::string huge = in.dir.path("huge");
  write_file(huge, Bytes{0x80, 0x37, 0x12, 0x40});
  // 2^31 is one more than the largest signed 32-bit number, 2,147,483,647. The shift is done in
  // off_t because an int could not hold the result, and the file is sparse, so almost no disk
  // space is used.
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
    // Four names of 100 letters with their slashes make 404 characters, and "original" brings the
    // path to 412. Each pass creates one level inside the one before, so the parent is there when
    // mkdir needs it.
    rel += std::string(100, static_cast<char>('a' + i)) + "/";
    ASSERT_EQ(::mkdir(in.dir.path(rel).c_str(), 0755), 0);
  }
  const std::string description(300, 'D');
  write_file(in.dir.path(rel + "original"), in.original);
  const Outcome r = in.make({"-q", "-1", rel + "original", "-2", "mod", "-o", rel + "patch", "-d", description});
  EXPECT_EQ(r.status, 0);
  const Bytes patch = read_file(in.dir.path(rel + "patch"));
  // The long description is accepted, but its field in the patch, bytes 7 to 56, has room for only
  // the first 50 of the 300 characters.
  EXPECT_EQ(std::string(patch.begin() + 7, patch.begin() + 57), std::string(50, 'D'));
}

// The patch OVPMAKE writes for two byte strings.
Bytes make_patch(const Bytes& original, const Bytes& modified, const std::vector<std::string>& extra = {}) {
  // Quiet mode is used, so any output at all fails the check below. Extra options go after -o, and
  // if no patch was left the result is empty.
  TempDir dir;
  write_file(dir.path("a"), original);
  write_file(dir.path("b"), modified);
  std::vector<std::string> args = {"-q", "-1", "a", "-2", "b", "-o", "p"};
  args.insert(args.end(), extra.begin(), extra.end());
  const Outcome r = run_process(kMake, args, dir.root());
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
  // The expected bytes in order: signature and two more bytes (0 to 6), description padded with
  // spaces to 50 (7 to 56), format byte (57), identity and checksum words (58 to 68), integrity
  // field (69 to 73), size of the modified image (74 to 77), then the records from 78. The
  // integrity field is zero here and filled in by with_integrity. The 'J' set above turns up only
  // in a record, so the identity comes from the original.
  Bytes want = {'O', 'V', 'P', '1', '0', 1, 0};
  const std::string field = "Japanese" + std::string(42, ' ');
  want.insert(want.end(), field.begin(), field.end());
  want.insert(want.end(), {1, 'A', 'B', 'E', 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 0, 0});
  want.insert(want.end(), {0x58, 0x02, 0, 0});     // 600
  // A record is a position of four bytes, lowest first, a count of one byte and then the new
  // bytes. Position 520 is 0x208 and so starts 08 02.
  want.insert(want.end(), {0x3E, 0, 0, 0, 1, 'J'});
  want.insert(want.end(), {0x08, 0x02, 0, 0, 1, 0xAB});  // 520
  EXPECT_EQ(patch, model::with_integrity(want));
}

// The same change is patched in two byte orders. The header fields must come out equal, so the
// program has to put them into one order before storing them, while the records keep positions as
// the file has them: swapping neighbours moves position 100 to 101.
TEST(OvpmakePatch, ImageBlockIsTheSameInBothOrdersButTheFormatByte) {
  const Bytes original = make_image(512, 4);
  Bytes modified = original;
  modified[100] ^= 0xFF;
  const Bytes be = make_patch(original, modified);
  const Bytes ps = make_patch(pair_swap(original), pair_swap(modified));
  ASSERT_EQ(be.size(), ps.size());
  EXPECT_EQ(be[57], 1);
  EXPECT_EQ(ps[57], 0);
  // The identity and the size; the integrity field covers the format byte too.
  EXPECT_TRUE(std::equal(be.begin() + 58, be.begin() + 69, ps.begin() + 58));
  EXPECT_TRUE(std::equal(be.begin() + 74, be.begin() + 78, ps.begin() + 74));
  // The records are in the order of the image: position 100 becomes 101.
  EXPECT_EQ(get_le32(&ps[78]), 101);
}

// The two inputs hold the same content in different orders. A patch longer than its 78-byte front
// shows that they are not brought into one order before the comparison.
TEST(OvpmakePatch, InputsInDifferentOrdersAreComparedAsStored) {
  const Bytes original = make_image(64, 4);
  const Bytes patch = make_patch(original, pair_swap(original));
  EXPECT_EQ(patch[57], 1) << "the ImageBlock describes the original";
  EXPECT_GT(patch.size(), 78u);
}

TEST(OvpmakePatch, SizeChangesWithoutDifferingBytesKeepTheFrontOnly) {
  Inputs in;
  Bytes grown = in.original;
  // Zeros added past the original's end count as no change, so no record is written for them. The
  // new length is known only from the size field at byte 74, which must read 1500 here and 700 for
  // the cut image.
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
  // 0x18 is 24 bytes, just enough for the checksum words at 0x10 to 0x17. The three identity bytes
  // lie further on and become zeros; the modified image is long enough to have them, but they are
  // not taken from there.
  Bytes original = make_image(0x18, 2);  // ends with the checksum words
  Bytes modified = make_image(0x40, 2);
  const Bytes patch = make_patch(original, modified);
  const Bytes block(patch.begin() + 57, patch.begin() + 69);  // up to the integrity field
  EXPECT_EQ(block, (Bytes{1, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
}

TEST(OvpmakeIntegrity, TheFieldHoldsTheCrcOfTheWholePatch) {
  const Bytes original = make_image(300000, 6);
  const struct {
    const char* what;
    std::function<Bytes(Bytes)> change;
  } pairs[] = {
      {"identical", [](Bytes b) { return b; }},
      {"one byte", [](Bytes b) { b[1000] ^= 1; return b; }},
      {"every third byte: a patch of many buffers", [](Bytes b) {
         for (std::size_t i = 5; i < b.size(); i += 3) b[i] ^= 0x21;
         return b;
       }},
      {"grown", [](Bytes b) { b.resize(b.size() + 1000, 0x77); return b; }},
      {"shrunk", [](Bytes b) { b.resize(5000); return b; }},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.what);
    const Bytes patch = make_patch(original, pair.change(original));
    ASSERT_GE(patch.size(), 78u);
    // The CRC cannot cover its own value, so it is taken with all five bytes of the field at zero.
    // Bytes 69 to 72 then receive it, lowest first, and byte 73 is 1 to show that the field is
    // filled in.
    Bytes zeroed = patch;
    std::fill(zeroed.begin() + 69, zeroed.begin() + 74, 0);
    EXPECT_EQ(patch[73], 0x01);
    EXPECT_EQ(static_cast<std::uint32_t>(get_le32(&patch[69])), model::plain_crc32(zeroed.data(), zeroed.size()));
  }
}

// The CRC is known only after the last record, so storing it means going back to byte 69, which a
// pipe does not allow. The patch must then be the same as in a file but for five zeros, whose last
// byte tells a reader that no CRC was stored.
TEST(OvpmakeIntegrity, AnOutputThatCannotGoBackGetsZeros) {
  Inputs in;
  ASSERT_EQ(in.make({"-q", "-1", "orig", "-2", "mod", "-o", "file"}).status, 0);
  Bytes want = read_file(in.dir.path("file"));
  std::fill(want.begin() + 69, want.begin() + 74, 0);
  // The test's standard output is a pipe; /dev/stdout leads there.
  const Outcome r = in.make({"-q", "-1", "orig", "-2", "mod", "-o", "/dev/stdout"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == want);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(file_exists("/dev/stdout"));
  EXPECT_TRUE(temporaries("/dev").empty());
}

// OVPMAKE run in this process, so that the platform layer's faults reach it.
Outcome make_in_process(std::vector<std::string> args) {
  // The option parser takes the first argument as the program's name and skips it; without this
  // entry the first option would be lost.
  args.insert(args.begin(), "OVPMAKE");
  return run_in_process(creator::run, std::move(args));
}

// One run per possible failure: the nth read or write fails, with nth going up by one until a run
// succeeds because it made fewer calls than that. Every run before it must report the failure,
// even under -q, and leave the old output and no temporary file.
TEST(OvpmakeFaults, AFailureAtEveryReadAndWriteLeavesTheOldOutput) {
  TempDir dir;
  const Bytes original = make_image(500000, 3);
  Bytes modified = original;
  for (std::size_t i = 7; i < modified.size(); i += 3) modified[i] ^= 0x10;  // a patch of several buffers
  modified.resize(510000, 0x33);
  write_file(dir.path("a"), original);
  write_file(dir.path("b"), modified);
  ASSERT_EQ(run_process(kMake, {"-q", "-1", "a", "-2", "b", "-o", "want"}, dir.root()).status, 0);
  const Bytes want = read_file(dir.path("want"));
  const Bytes old_file = {'o', 'l', 'd'};
  // Full paths, because a run inside the test process is given no working folder of its own.
  const std::vector<std::string> args = {"-q", "-1", dir.path("a"), "-2", dir.path("b"), "-o", dir.path("out")};
  const struct {
    Fault kind;
    std::string message;
  } kinds[] = {{Fault::Read, "Read Failed\n"}, {Fault::Write, "Write Failed\n"}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.message);
    long failed_runs = 0;
    for (long nth = 1;; ++nth) {
      SCOPED_TRACE(nth);
      write_file(dir.path("out"), old_file);
      inject_fault(kind.kind, nth);
      const Outcome r = make_in_process(args);
      // Switched off at once, so that a fault still pending cannot strike the next run.
      inject_fault(kind.kind, 0);
      EXPECT_TRUE(temporaries(dir.root()).empty());
      EXPECT_EQ(r.err, "");
      if (r.status == 0) {  // past the last call: the fault never came
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(read_file(dir.path("out")) == want);
        break;
      }
      ++failed_runs;
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, kind.message);
      EXPECT_EQ(read_file(dir.path("out")), old_file);
      // Ends the loop if runs keep failing for some reason other than the fault.
      ASSERT_LT(nth, 1000);
    }
    // Reads: both probes, the front, the scan's blocks; writes: the buffers and the field.
    EXPECT_GE(failed_runs, kind.kind == Fault::Read ? 10 : 5);
  }
}

TEST(OvpmakeFaults, ARefusedSpaceReservationGivesTheSamePatch) {
  // A patch of several chunks, which reserves disk space ahead of its writes.
  TempDir dir;
  const Bytes original = make_image(400000, 4);
  Bytes modified = original;
  for (std::size_t i = 9; i < modified.size(); i += 2) modified[i] ^= 0x11;
  write_file(dir.path("a"), original);
  write_file(dir.path("b"), modified);
  ASSERT_EQ(make_in_process({"-q", "-1", dir.path("a"), "-2", dir.path("b"), "-o", dir.path("want")}).status, 0);
  const Bytes want = read_file(dir.path("want"));
  // Makes sure that the patch is long enough to reach the code that reserves space; a shorter one
  // might never ask for any, and the fault below would change nothing.
  ASSERT_GT(want.size(), 2 * creator::kOutputChunk);
  // What the reservation held past the patch's end (most of 8 MiB) is given back.
  struct stat st;
  ASSERT_EQ(::stat(dir.path("want").c_str(), &st), 0);
  // st_blocks counts units of 512 bytes whatever the file system's block size. One MiB of slack
  // allows for rounding, yet is far less than what a reservation left in place would add.
  EXPECT_LT(static_cast<std::int64_t>(st.st_blocks) * 512, static_cast<std::int64_t>(want.size()) + (1 << 20));
  // Reserving space only helps the writing along, so its refusal must not end the run or alter a
  // byte, unlike a failed read or write.
  inject_fault(Fault::Reserve, 1);
  const Outcome r = make_in_process({"-q", "-1", dir.path("a"), "-2", dir.path("b"), "-o", dir.path("out")});
  inject_fault(Fault::Reserve, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(read_file(dir.path("out")) == want);
  EXPECT_TRUE(temporaries(dir.root()).empty());
}

}  // namespace
}  // namespace ovp::test
