// An OVPFIX run killed at any of its writes (a closed terminal, a crash, an
// out-of-memory kill) leaves an image that the same command finishes: the
// image's identity changes only with the run's last write, so a re-run still
// finds the image that the patch was made from and writes every record again.
// A run that got to its end still refuses a second application, and one that
// ends on a failed write (a full disk) is finished the same way.
//
// The kills come from strace, which stops the built OVPFIX with SIGKILL on
// entering its nth call of one kind that can change a file, for every kind
// and every n up to the run's own count of it: so at every write of the run.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "programs/ovpfix/applier.h"
#include "common/platform.h"
#include "tests/model.h"
#include "tests/support.h"

namespace ovp::test {
namespace {

const std::string kMake = OVPMAKE_PATH;
const std::string kFix = OVPFIX_PATH;

// The calls through which a program can change a file's bytes or length.
const char* const kWriteCalls[] = {"write",  "pwrite64",  "writev",   "pwritev",
                                   "pwritev2", "ftruncate", "truncate", "fallocate"};

// strace's path from PATH, or "" when it is not installed.
std::string find_strace() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t from = 0; from <= dirs.size();) {
    std::size_t to = dirs.find(':', from);
    if (to == std::string::npos) to = dirs.size();
    const std::string candidate = dirs.substr(from, to - from) + "/strace";
    if (to > from && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return "";
}

// OVPFIX with `args`, killed on entering its nth `call`; status 0 when the
// run ended before that.
Outcome fix_killed_at(const std::string& strace, const char* call, int nth, const std::vector<std::string>& args,
                      const std::string& cwd) {
  // A sanitizer's leak check traces the program at its exit, which a traced
  // program cannot: off for these runs (the plain re-runs keep it).
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string no_leak_check = std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0";
  std::vector<std::string> words = {"-f", "-qq", "-o", "/dev/null", "-E", no_leak_check, "-e",
                                    std::string("inject=") + call + ":signal=KILL:when=" + std::to_string(nth),
                                    kFix};
  words.insert(words.end(), args.begin(), args.end());
  return run_process(strace, words, cwd);
}

// Where two images part, or "" when they are equal (a message that stays short
// for images of any size).
std::string difference(const Bytes& got, const Bytes& want) {
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  if (i == got.size() && i == want.size()) return "";
  return "size " + std::to_string(got.size()) + " (want " + std::to_string(want.size()) +
         "), first different byte at " + std::to_string(i);
}

// A patch, the image it is made from and the image it makes, and what a second
// run on the finished image prints after the description.
struct Case {
  const char* name;
  Bytes original;
  Bytes patch;
  Bytes modified;
  std::string refusal;
};

// The patch that the built OVPMAKE writes for the pair.
Case made_by_ovpmake(const char* name, const Bytes& original, const Bytes& modified, const char* refusal) {
  TempDir dir;
  write_file(dir.path("a"), original);
  write_file(dir.path("b"), modified);
  const Outcome r = run_process(kMake, {"-q", "-1", "a", "-2", "b", "-o", "p", "-d", name}, dir.root());
  EXPECT_EQ(r.status, 0) << r.out;
  return {name, original, read_file(dir.path("p")), modified, refusal};
}

// Changes every `step`th byte from `from` on, and rewrites [stretch, stretch + 3000).
void scatter(Bytes& image, std::size_t from, std::size_t step, std::size_t stretch) {
  for (std::size_t i = from; i < image.size(); i += step) image[i] ^= 0xA5;
  for (std::size_t i = stretch; i < stretch + 3000 && i < image.size(); ++i)
    image[i] = static_cast<std::uint8_t>(i * 13);
}

Case grows_with_a_new_identity() {
  const Bytes original = make_image(300000, 5);
  Bytes modified = original;
  const std::uint8_t checksum[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67};
  for (std::size_t i = 0; i < 8; ++i) modified[0x10 + i] = checksum[i];
  modified[0x3C] = 'Z', modified[0x3D] = 'Q', modified[0x3E] = 'J';
  scatter(modified, 0x100, 4099, 70000);
  for (int i = 0; i < 90000; ++i) modified.push_back(static_cast<std::uint8_t>(i % 251 + 1));
  return made_by_ovpmake("grows", original, modified, "Not the Same Image\n");
}

Case shrinks_with_a_new_checksum() {
  const Bytes original = make_image(300000, 6);
  Bytes modified(original.begin(), original.begin() + 190000);
  modified[0x10] ^= 0xFF, modified[0x17] ^= 0x0F;
  scatter(modified, 0x41, 5003, 131000);
  return made_by_ovpmake("shrinks", original, modified, "Incorrect Image\n");
}

// PairSwapped to BigEndian: every byte of the image moves.
Case swaps_the_byte_order() {
  const Bytes modified = make_image(200000, 7);
  return made_by_ovpmake("swaps", pair_swap(modified), modified, "Image is in the wrong format\n");
}

// Records written by hand over the header in every way: in the middle of the
// patch, across the header's end, fills, later records over earlier ones
// (the cartridge ID is changed and then put back, so only the country tells
// the finished image apart), and the body around them in three blocks, grown.
Case records_over_the_header() {
  const Bytes original = make_image(150000, 8);
  Front front = front_for(original, 150000);
  front.description = "header";
  Bytes patch = make_front(front);
  add_data_record(patch, 70000, Bytes(200, 0x11));
  add_fill_record(patch, 0x30, 0x44, 20);
  add_data_record(patch, 0x3A, {'x', 'y', 'Z', 'Z', 'P', 0, 'b', 'o', 'd', 'y'});
  add_data_record(patch, 0x100, Bytes(40, 0x22));
  add_fill_record(patch, 0x10, 0x5A, 8);
  add_data_record(patch, 0x14, {0x01, 0x02});
  add_data_record(patch, 131070, Bytes(10, 0x33));
  add_data_record(patch, 0x3C, {'A', 'B'});
  add_fill_record(patch, 0x41, 0x66, 100);
  add_data_record(patch, 149990, Bytes(60, 0x55));
  const model::FixOutcome finished = model::apply(original, patch, false, true);
  EXPECT_EQ(finished.status, 0);
  return {"header", original, patch, finished.image, "Wrong Country\n"};
}

TEST(Resume, EveryKilledRunIsFinishedByTheSameCommand) {
  const std::string strace = find_strace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  {
    // strace must be able to kill what it runs here (a container may forbid tracing).
    TempDir dir;
    if (fix_killed_at(strace, "write", 1, {}, dir.root()).status != 128 + SIGKILL)
      GTEST_SKIP() << "strace cannot kill a traced program here";
  }

  const std::vector<std::string> command = {"-1", "img", "-2", "p"};
  for (const Case& c : {grows_with_a_new_identity(), shrinks_with_a_new_checksum(), swaps_the_byte_order(),
                        records_over_the_header()}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.path("p"), c.patch);
    const std::string described =
        banner("OVPFIX") + "Description : " + c.name + std::string(50 - std::strlen(c.name), ' ') + "\n";

    // Finished at once, then once more: refused, the image left as it is.
    write_file(dir.path("img"), c.original);
    const Outcome first = run_process(kFix, command, dir.root());
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, described);
    EXPECT_EQ(difference(read_file(dir.path("img")), c.modified), "");
    const Outcome second = run_process(kFix, command, dir.root());
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, described + c.refusal);
    EXPECT_EQ(difference(read_file(dir.path("img")), c.modified), "");

    // Killed at each write, then run again.
    int half_done = 0;  // kills that left an image neither original nor modified
    for (const char* call : kWriteCalls) {
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(std::string(call) + " " + std::to_string(nth));
        write_file(dir.path("img"), c.original);
        const Outcome killed = fix_killed_at(strace, call, nth, command, dir.root());
        if (killed.status == 0) {
          // The run has fewer such calls: it got through.
          EXPECT_EQ(difference(read_file(dir.path("img")), c.modified), "");
          break;
        }
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
        const Bytes left = read_file(dir.path("img"));
        if (left != c.original && left != c.modified) ++half_done;

        const Outcome again = run_process(kFix, command, dir.root());
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.out, described);
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(difference(read_file(dir.path("img")), c.modified), "");
      }
    }
    // The kills must have hit the run in the middle of its changes.
    EXPECT_GT(half_done, 0);
  }
}

TEST(Resume, ARunEndedByAFailedWriteIsFinishedByTheSameCommand) {
  const Case c = grows_with_a_new_identity();
  TempDir dir;
  write_file(dir.path("p"), c.patch);
  const std::vector<std::string> fix_words = {"OVPFIX", "-q", "-1", dir.path("img"), "-2", dir.path("p")};
  for (long nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    write_file(dir.path("img"), c.original);
    inject_fault(Fault::Write, nth);
    const Outcome failed = run_in_process(applier::run, fix_words);
    inject_fault(Fault::Write, 0);
    if (failed.status == 0) {
      // The run has fewer writes: it got through.
      EXPECT_EQ(difference(read_file(dir.path("img")), c.modified), "");
      ASSERT_GT(nth, 2);
      break;
    }
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "Write Failed\n");
    const Outcome again = run_in_process(applier::run, fix_words);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(difference(read_file(dir.path("img")), c.modified), "");
  }
}

}  // namespace
}  // namespace ovp::test
