// Faults from outside, end to end on the built OVPFIX: patches with and
// without a CRC cut at every length, corrupted patches, huge sizes and offsets, and odd files in the
// places of the image and the patch. No case may crash, end with a status
// other than 0 or 1, or leave in the image a byte the patch did not say.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/model.h"
#include "tests/support.h"

namespace ovp::test {
namespace {

const std::string kFix = OVPFIX_PATH;
const Bytes kImage = make_image(2000, 8);

// A valid patch of data and fill records, and where each record ends.
struct Recorded {
  Bytes patch;
  std::vector<std::size_t> ends;  // patch length after each record
};

Recorded several_records() {
  Recorded r{make_front(front_for(kImage, 2100)), {}};
  auto mark = [&] { r.ends.push_back(r.patch.size()); };
  add_data_record(r.patch, 10, {1, 2, 3, 4}), mark();
  add_fill_record(r.patch, 50, 0xAB, 30), mark();
  add_data_record(r.patch, 1990, Bytes(40, 0xCD)), mark();  // across the old end
  add_fill_record(r.patch, 3000, 0xEF, 0), mark();
  add_data_record(r.patch, 12, {9}), mark();
  return r;
}

TEST(Faults, APatchCutAtEveryLength) {
  // The same records without a CRC and sealed with one, as OVPMAKE seals its
  // patches, cut at every length from nothing to the whole patch.
  const Recorded full = several_records();
  for (const bool sealed : {false, true}) {
    const Bytes whole = sealed ? model::with_integrity(full.patch) : full.patch;
    std::size_t cases = 0;
    for (std::size_t cut = 0; cut <= whole.size(); ++cut, ++cases) {
      SCOPED_TRACE(std::to_string(cut) + (sealed ? " sealed" : ""));
      const Bytes patch(whole.begin(), whole.begin() + cut);
      TempDir dir;
      const Outcome r = fix(kImage, patch, dir);
      const Bytes after = read_file(dir.path("img"));
      // A cut in the front is found field by field; behind it, the CRC speaks
      // for a sealed patch.
      const char* front_says = cut < kSignatureSize   ? "Not a Valid Patch File\n"
                               : cut < kFixedPartSize ? "Patch File is Truncated\n"
                               : sealed && cut < whole.size() ? "Patch File is Corrupt\n"
                                                              : nullptr;
      if (front_says) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, front_says);
        EXPECT_TRUE(after == kImage) << "a cut patch changes nothing";
        continue;
      }
      // In the records of a patch without a CRC: a cut after a record's whole
      // offset is a truncated record and changes nothing; before it, it ends
      // the records there.
      std::size_t complete = 0, start = kFixedPartSize;
      while (complete < full.ends.size() && full.ends[complete] <= cut) start = full.ends[complete++];
      const bool inside = cut - start >= kOffsetSize && complete < full.ends.size();
      EXPECT_EQ(r.status, inside ? 1 : 0);
      EXPECT_EQ(r.out, inside ? "Patch File is Truncated\n" : "");
      const Bytes applied(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(start));
      EXPECT_TRUE(after == (inside ? kImage : model::apply(kImage, applied, false, true).image));
    }
    EXPECT_EQ(cases, whole.size() + 1);
  }
}

TEST(Faults, CorruptedPatchesDoWhatTheyStateOrFailCleanly) {
  const Bytes valid = several_records().patch;
  std::uint32_t x = 2024;
  auto next = [&] { return lcg_step(x) >> 8; };
  int crashes = 0;
  for (int round = 0; round < 300; ++round) {
    Bytes patch = valid;
    switch (round % 4) {
      case 0:  // flipped bytes anywhere
        for (int k = 0; k < 1 + round % 5; ++k) patch[next() % patch.size()] ^= static_cast<std::uint8_t>(1 + next() % 255);
        break;
      case 1:  // flipped bytes in the records only
        for (int k = 0; k < 3; ++k) patch[78 + next() % (patch.size() - 78)] ^= static_cast<std::uint8_t>(1 + next() % 255);
        break;
      case 2:  // the second record's offset at 2^31 or above (negative)
        put_le32(&patch[78 + 9], static_cast<std::int32_t>(0x80000000u | next()));
        break;
      case 3:  // a cut and a flip together
        patch.resize(60 + next() % (patch.size() - 60));
        patch[next() % patch.size()] ^= 0x20;
        break;
    }
    // Keep what the model must hold in memory small: offsets past 1 MiB are
    // left to the sparse-file cases below.
    if (!model::stays_below(patch, 1 << 20)) continue;
    SCOPED_TRACE(round);
    TempDir dir;
    const Outcome r = fix(kImage, patch, dir, {"-q", "-f"});
    if (r.status != 0 && r.status != 1) ++crashes;
    const model::FixOutcome want = model::apply(kImage, patch, true, true);
    EXPECT_EQ(r.status, want.status);
    EXPECT_EQ(r.out, want.out);
    EXPECT_TRUE(read_file(dir.path("img")) == want.image);
  }
  EXPECT_EQ(crashes, 0);
}

TEST(Faults, HugeSizesAndOffsets) {
  struct Case {
    const char* what;
    std::int32_t target;
    std::int32_t offset;  // of one one-byte record, or -1 for none
    int status;
    std::string out;
    off_t size_after;
  } cases[] = {
      {"TargetSize 0", 0, -1, 0, "", 0},
      {"TargetSize 2^31 - 1", INT32_MAX, -1, 0, "", INT32_MAX},
      {"TargetSize 2^31", INT32_MIN, -1, 1, "Trunacte Failed\n", 2000},
      {"TargetSize 0xFFFFFFFF", -1, -1, 1, "Trunacte Failed\n", 2000},
      {"a record at 2^31 - 1", 2000, INT32_MAX, 0, "", off_t{INT32_MAX} + 1},
      {"a record at 2^31", 2000, INT32_MIN, 1, "Seek Failed\n", 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes patch = make_front(front_for(kImage, c.target));
    if (c.offset != -1) add_data_record(patch, c.offset, {0x5A});
    TempDir dir;
    const Outcome r = fix(kImage, patch, dir);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    struct stat st;
    ASSERT_EQ(::stat(dir.path("img").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, c.size_after);
    // The bytes the patch names, and the start of the image, as they must be.
    const int fd = ::open(dir.path("img").c_str(), O_RDONLY);
    std::uint8_t b = 0;
    if (c.offset > 0 && c.status == 0) {
      EXPECT_EQ(::pread(fd, &b, 1, c.offset), 1);
      EXPECT_EQ(b, 0x5A);
    }
    if (st.st_size >= 100) {
      Bytes head(100);
      EXPECT_EQ(::pread(fd, head.data(), 100, 0), 100);
      EXPECT_TRUE(std::equal(head.begin(), head.end(), kImage.begin()));
    }
    ::close(fd);
  }
}

TEST(Faults, OddFilesAsImageOrPatch) {
  const Bytes patch = several_records().patch;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Bytes image;  // written to "img" when `make_image`
    int status;
    std::string out;
  } cases[] = {
      {"a missing image", {"-q", "-1", "none", "-2", "p"}, kImage, 1, ""},
      {"a folder as image", {"-q", "-1", "dir", "-2", "p"}, kImage, 1, ""},
      {"a folder as patch", {"-q", "-1", "img", "-2", "dir"}, kImage, 1, "Read Failed\n"},
      {"the image as its own patch", {"-q", "-1", "img", "-2", "img"}, kImage, 1, "Not a Valid Patch File\n"},
      {"an empty image", {"-q", "-1", "img", "-2", "p"}, {}, 1, "Image is in the wrong format\n"},
      {"an image of 3 bytes", {"-q", "-1", "img", "-2", "p"}, Bytes(kImage.begin(), kImage.begin() + 3), 1,
       "Image is in the wrong format\n"},
      {"an image of 63 bytes", {"-q", "-1", "img", "-2", "p"}, Bytes(kImage.begin(), kImage.begin() + 63), 0, ""},
      {"an image of 64 bytes", {"-q", "-1", "img", "-2", "p"}, Bytes(kImage.begin(), kImage.begin() + 64), 0, ""},
      {"an image of 62 bytes", {"-q", "-1", "img", "-2", "p"}, Bytes(kImage.begin(), kImage.begin() + 62), 1,
       "Wrong Country\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.path("dir").c_str(), 0755), 0);
    write_file(dir.path("img"), c.image);
    write_file(dir.path("p"), patch);
    const Outcome r = run_process(kFix, c.args, dir.root());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.status == 1) {
      EXPECT_EQ(read_file(dir.path("img")), c.image);
    } else {
      EXPECT_EQ(read_file(dir.path("img")), model::apply(c.image, patch, false, true).image);
    }
  }
  // A read-only image cannot be opened for writing. Root may write any file:
  // run by root, the program runs as "nobody", from a copy in the scratch
  // folder that every user may enter.
  {
    TempDir dir;
    write_file(dir.path("img"), kImage);
    write_file(dir.path("p"), patch);
    ASSERT_EQ(::chmod(dir.path("img").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir.path("p").c_str(), 0444), 0);
    const Outcome r = run_copy_as_user(kFix, {"-1", "img", "-2", "p"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir.path("img")), kImage);
  }
}

}  // namespace
}  // namespace ovp::test
