// OVPFIX changes the image only when the whole patch is there and sound: a cut
// or corrupted patch, a failing read, a full disk or a file-size limit leave
// the image exactly as it was, size included; two runs on one image take turns.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "programs/ovpfix/applier.h"
#include "common/platform.h"
#include "tests/model.h"
#include "tests/support.h"

namespace ovp::test {
namespace {

const std::string kMake = OVPMAKE_PATH;
const std::string kFix = OVPFIX_PATH;

// A small pair: a few scattered changes, one long run and 300 bytes added.
const Bytes kOriginal = make_image(3000, 41);
Bytes modified_image() {
  Bytes m = kOriginal;
  m[0x20] ^= 0xFF;
  for (std::size_t i = 700; i < 1000; ++i) m[i] = static_cast<std::uint8_t>(i * 7);
  m[2999] ^= 1;
  for (int i = 0; i < 300; ++i) m.push_back(static_cast<std::uint8_t>(i == 150 ? 9 : 0));
  return m;
}
const Bytes kModified = modified_image();

// The patch that the built OVPMAKE writes for the pair.
Bytes real_patch() {
  TempDir dir;
  write_file(dir.path("a"), kOriginal);
  write_file(dir.path("b"), kModified);
  const Outcome r = run_process(kMake, {"-q", "-1", "a", "-2", "b", "-o", "p", "-d", "Whole"}, dir.root());
  EXPECT_EQ(r.status, 0);
  return read_file(dir.path("p"));
}

// What OVPFIX shows without -q for a front made by make_front(front_for(...)).
const std::string kShownBlank = banner("OVPFIX") + "Description : " + std::string(kDescriptionSize, ' ') + "\n";

TEST(WholeOrNothing, TheRealPatchCarriesItsCrcAndApplies) {
  const Bytes patch = real_patch();
  ASSERT_GE(patch.size(), kFixedPartSize);
  EXPECT_EQ(patch[kIntegrityMarkerOffset], kIntegrityMarker);
  EXPECT_EQ(static_cast<std::uint32_t>(get_le32(&patch[kIntegrityCrcOffset])), model::patch_crc(patch));
  TempDir dir;
  const Outcome r = fix(kOriginal, patch, dir, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner("OVPFIX") + "Description : Whole" + std::string(45, ' ') + "\n");
  EXPECT_EQ(read_file(dir.path("img")), kModified);
}

TEST(WholeOrNothing, EveryCutOfARealGamePatchChangesNothing) {
  const std::filesystem::path corpus = CORPUS_DIR;
  if (!std::filesystem::exists(corpus / "gbemu-old.z64")) GTEST_SKIP() << "no corpus beside the project";
  TempDir dir;
  const std::string old_image = (corpus / "gbemu-old.z64").string(), new_image = (corpus / "gbemu-new.z64").string();
  ASSERT_EQ(run_process(kMake, {"-q", "-1", old_image, "-2", new_image, "-o", "p"}, dir.root()).status, 0);
  const Bytes full = read_file(dir.path("p")), original = read_file(old_image);
  for (std::size_t cut = kFixedPartSize; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Outcome r = fix(original, Bytes(full.begin(), full.begin() + cut), dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Patch File is Corrupt\n");
    EXPECT_TRUE(read_file(dir.path("img")) == original);
  }
}

TEST(WholeOrNothing, AFlippedBitInEveryFieldChangesNothing) {
  const Bytes good = real_patch();
  // What -q prints for a bit flipped in each field, and the status.
  struct Field {
    const char* what;
    std::size_t from, to;  // bytes [from, to)
    int status;
    const char* out;
  } fields[] = {
      {"signature", 0, 5, 1, "Not a Valid Patch File\n"},
      {"patch type", 5, 6, 1, "Unable to Process Patch File\n"},
      {"encoding method", 6, 7, 1, "Unknown or New Encoding Method\n"},
      {"description", 7, 57, 1, "Patch File is Corrupt\n"},
      {"cartridge ID", 58, 60, 1, "Not the Same Image\n"},
      {"country code", 60, 61, 1, "Wrong Country\n"},
      {"checksum (silent under -q)", 61, 69, 1, ""},
      {"CRC", 69, 73, 1, "Patch File is Corrupt\n"},
      // Without its marker the patch reads as one without integrity data, as
      // readers that predate the field read every patch.
      {"integrity marker", 73, 74, 0, ""},
      {"TargetSize", 74, 78, 1, "Patch File is Corrupt\n"},
      {"records", 78, good.size(), 1, "Patch File is Corrupt\n"},
  };
  for (const Field& f : fields) {
    for (std::size_t at = f.from; at < f.to; ++at) {
      // Every bit of the front; one bit a byte in the records.
      for (int bit = 0; bit < 8; ++bit) {
        if (at >= kFixedPartSize && bit != static_cast<int>(at % 8)) continue;
        SCOPED_TRACE(std::string(f.what) + " byte " + std::to_string(at) + " bit " + std::to_string(bit));
        Bytes patch = good;
        patch[at] ^= static_cast<std::uint8_t>(1 << bit);
        TempDir dir;
        const Outcome r = fix(kOriginal, patch, dir);
        EXPECT_EQ(r.status, f.status);
        EXPECT_EQ(r.out, f.out);
        EXPECT_TRUE(read_file(dir.path("img")) == (f.status == 0 ? kModified : kOriginal));
      }
    }
  }
  // The image format byte: 1 made 0 names the other order; any other flip
  // names no order, passes, and the CRC finds it.
  for (int bit = 0; bit < 8; ++bit) {
    SCOPED_TRACE(bit);
    Bytes patch = good;
    patch[57] ^= static_cast<std::uint8_t>(1 << bit);
    TempDir dir;
    const Outcome r = fix(kOriginal, patch, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, bit == 0 ? "Image is in the wrong format\n" : "Patch File is Corrupt\n");
    EXPECT_TRUE(read_file(dir.path("img")) == kOriginal);
  }
}

TEST(WholeOrNothing, CorruptIsNotWaivedAndIsSaidUnderQuiet) {
  Bytes patch = real_patch();
  patch.back() ^= 0x40;
  const std::string shown = banner("OVPFIX") + "Description : Whole" + std::string(45, ' ') + "\n";
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  } cases[] = {
      {{}, shown + "Patch File is Corrupt\n"},
      {{"-q"}, "Patch File is Corrupt\n"},
      {{"-f"}, shown + "Patch File is Corrupt\n"},
      {{"-f", "-q"}, "Patch File is Corrupt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.size());
    TempDir dir;
    const Outcome r = fix(kOriginal, patch, dir, c.flags);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(read_file(dir.path("img")) == kOriginal);
  }
}

TEST(WholeOrNothing, StrayBytesAfterTheLastRecordAreCoveredByTheCrc) {
  const Bytes good = real_patch();
  for (std::size_t stray = 1; stray <= 3; ++stray) {
    SCOPED_TRACE(stray);
    // Stray bytes that were there when the CRC was taken are part of the patch.
    Bytes made = good;
    made.insert(made.end(), stray, 0xEE);
    made = model::with_integrity(made);
    TempDir dir;
    Outcome r = fix(kOriginal, made, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(dir.path("img")) == kModified);
    // Stray bytes added afterwards are not.
    Bytes added = good;
    added.insert(added.end(), stray, 0xEE);
    r = fix(kOriginal, added, dir);
    EXPECT_EQ(r.out, "Patch File is Corrupt\n");
    EXPECT_TRUE(read_file(dir.path("img")) == kOriginal);
  }
}

TEST(WholeOrNothing, FaultsInTheRecordsChangeNothing) {
  // Five records against an image of its TargetSize, the third at an offset
  // that no file position can have.
  const Bytes image = make_image(5000, 7);
  Bytes third = make_front(front_for(image, 5000));
  add_data_record(third, 10, {1});
  add_fill_record(third, 20, 2, 3);
  add_fill_record(third, -5, 3, 0);
  add_data_record(third, 40, {4});
  add_data_record(third, 50, {5});
  // A shrinking TargetSize, then a record at 2^31 behind records that would
  // have been written first.
  Bytes seek = make_front(front_for(image, 1000));
  add_data_record(seek, 10, {1, 2, 3});
  add_fill_record(seek, 4000, 0xAA, 200);
  add_data_record(seek, INT32_MIN, {4});
  add_data_record(seek, 20, {5});
  // Records cut short after a whole offset: in the data, in a fill's repeat
  // count, in the length byte; and behind records that grow the image.
  Bytes head = make_front(front_for(image, 5000));
  add_data_record(head, 10, {1});
  add_fill_record(head, 20, 2, 3);
  Bytes cut_data = head, cut_fill = head, cut_length = head;
  add_data_record(cut_data, 30, {7, 7, 7, 7});
  cut_data.pop_back();
  add_fill_record(cut_fill, 30, 7, 4);
  cut_fill.pop_back();
  cut_length.insert(cut_length.end(), {30, 0, 0, 0});
  Bytes cut = make_front(front_for(image, 9000));
  add_data_record(cut, 10, {1, 2, 3});
  add_data_record(cut, 8000, Bytes(100, 6));
  cut.pop_back();
  Bytes cut_after_crc = model::with_integrity(cut);
  cut_after_crc.pop_back();
  const std::string shown = kShownBlank;
  struct Case {
    const char* what;
    Bytes patch;
    std::vector<std::string> flags;
    std::string out;
  } cases[] = {
      {"a seek failure at the third of five", third, {}, shown + "Seek Failed\n"},
      {"a seek failure at the third of five, quiet", third, {"-q"}, "Seek Failed\n"},
      {"offset 2^31 after a cut, no CRC", seek, {"-q", "-f"}, "Seek Failed\n"},
      {"offset 2^31 after a cut, its CRC", model::with_integrity(seek), {"-q", "-f"}, "Seek Failed\n"},
      {"data cut short", cut_data, {}, shown + "Patch File is Truncated\n"},
      {"repeat count missing", cut_fill, {"-q"}, "Patch File is Truncated\n"},
      {"length byte missing", cut_length, {}, shown + "Patch File is Truncated\n"},
      {"a record cut short, no CRC", cut, {"-q", "-f"}, "Patch File is Truncated\n"},
      {"a record cut short, its CRC", model::with_integrity(cut), {"-q", "-f"}, "Patch File is Truncated\n"},
      {"a record cut short after the CRC was taken", cut_after_crc, {"-q", "-f"}, "Patch File is Corrupt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Outcome r = fix(image, c.patch, dir, c.flags);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(read_file(dir.path("img")) == image) << "bytes and size as they were";
  }
}

TEST(WholeOrNothing, NoRoomToGrowChangesNothing) {
  // Growing to 100,000 bytes, and records past a TargetSize that stays: under
  // a file-size limit of 50,000 (end to end), and where the disk has no room
  // (the platform layer's reservation refused). The message is said under -q
  // too.
  const Bytes image = make_image(1000, 5);
  Bytes grow = make_front(front_for(image, 100000));
  add_data_record(grow, 10, {1});
  add_data_record(grow, 99990, {2});
  Bytes far = make_front(front_for(image, 1000));
  add_data_record(far, 10, {1});
  add_data_record(far, 60000, {2});
  for (const Bytes& patch : {grow, far}) {
    for (bool quiet : {true, false}) {
      SCOPED_TRACE(quiet);
      TempDir dir;
      const Outcome r = fix(image, patch, dir, quiet ? std::vector<std::string>{"-q"} : std::vector<std::string>{}, 50000);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, (quiet ? "" : kShownBlank) + "Write Failed\n");
      EXPECT_TRUE(read_file(dir.path("img")) == image);
    }
  }
  TempDir dir;
  write_file(dir.path("img"), image);
  write_file(dir.path("p"), grow);
  inject_fault(Fault::Reserve, 1);
  const Outcome r = run_in_process(applier::run, {"OVPFIX", "-q", "-1", dir.path("img"), "-2", dir.path("p")});
  inject_fault(Fault::Reserve, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Write Failed\n");
  EXPECT_TRUE(read_file(dir.path("img")) == image);
}

TEST(WholeOrNothing, AReadErrorAtEveryReadIsReadFailed) {
  // The n-th read fails, for every n until a run needs fewer reads. Every
  // failing run says so; those that fail before the first change (the front,
  // the image's header and the whole first pass) leave the image as it was.
  const Bytes patch = real_patch();
  TempDir dir;
  bool changed_before = false;
  int unchanged = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 100) << "the run never got through";
    write_file(dir.path("img"), kOriginal);
    write_file(dir.path("p"), patch);
    inject_fault(Fault::Read, n);
    const Outcome r = run_in_process(applier::run, {"OVPFIX", "-q", "-1", dir.path("img"), "-2", dir.path("p")});
    inject_fault(Fault::Read, 0);
    if (r.status == 0) {
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(read_file(dir.path("img")) == kModified);
      break;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Read Failed\n");
    const bool changed = read_file(dir.path("img")) != kOriginal;
    EXPECT_FALSE(changed_before && !changed) << "a later read failed before an earlier one's change";
    changed_before = changed_before || changed;
    if (!changed) ++unchanged;
  }
  // The header's read, the patch's front and the first pass to its end.
  EXPECT_GE(unchanged, 3);
}

TEST(WholeOrNothing, ASecondRunWaitsForTheFirst) {
  const Bytes patch = real_patch();
  TempDir dir;
  write_file(dir.path("img"), kOriginal);
  write_file(dir.path("p"), patch);
  // This process stands in for a first run: it holds the image's lock.
  const int held = ::open(dir.path("img").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Outcome second;
  std::thread run([&] { second = run_process(kFix, {"-q", "-1", "img", "-2", "p"}, dir.root()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(read_file(dir.path("img")) == kOriginal) << "the second run did not wait";
  ::flock(held, LOCK_UN);
  ::close(held);
  run.join();
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(read_file(dir.path("img")) == kModified);
}

TEST(WholeOrNothing, ControlBytesOfTheDescriptionAreShownAsQuestionMarks) {
  struct Case {
    const char* what;
    std::string description;
    std::string shown;
  } cases[] = {
      {"a title escape", "\x1b]0;owned\x07" "Fine", "?]0;owned?Fine"},
      {"a fake success line", "\rDone\n", "?Done?"},
      {"delete and tab", "a\x7f" "b\tc", "a?b?c"},
      {"UTF-8 kept as it is", "日本語", "日本語"},
  };
  const Bytes image = make_image(200, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Front f = front_for(image, 200);
    f.description = c.description;
    TempDir dir;
    const Outcome r = fix(image, make_front(f), dir, {});
    const std::size_t pad = kDescriptionSize - c.description.size();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner("OVPFIX") + "Description : " + c.shown + std::string(pad, ' ') + "\n");
  }
}

}  // namespace
}  // namespace ovp::test
