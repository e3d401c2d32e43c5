#include "formats/ovp/preview.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/ovp/records.h"
#include "tests/model.h"
#include "tests/support.h"

namespace ovp {
namespace {

using test::Bytes;

// A record of a made-up patch: data, or `count` times `fill`.
struct Record {
  std::int32_t offset;
  Bytes data;
  std::uint8_t fill = 0;
  std::uint8_t count = 0;
};

Bytes make_patch(const Bytes& image, std::int32_t target_size, const std::vector<Record>& records) {
  Bytes patch = test::make_front(test::front_for(image, target_size));
  for (const Record& r : records) {
    if (r.data.empty()) {
      test::add_fill_record(patch, r.offset, r.fill, r.count);
    } else {
      test::add_data_record(patch, r.offset, r.data);
    }
  }
  return patch;
}

// An image of `size` bytes, BigEndian signature first, bytes of a seed after.
Bytes image_of(std::size_t size) {
  Bytes image = test::lcg_bytes(size, 7);
  const std::uint8_t signature[] = {0x80, 0x37, 0x12, 0x40};
  std::memcpy(image.data(), signature, 4);
  return image;
}

// The preview in memory, the records decoded from the patch one by one.
PreviewResult preview_in_memory(const Bytes& image, const Bytes& patch) {
  PatchPreview preview(image.data(), image.size(), get_le32(&patch[kFixedPartSize - kTargetSizeSize]));
  for (std::size_t at = kFixedPartSize;;) {
    const DecodedRecord r = decode_record(&patch[0] + at, patch.size() - at);
    if (r.kind == RecordKind::Data) {
      preview.add(r.data);
    } else if (r.kind == RecordKind::Fill) {
      preview.add(r.fill);
    } else {
      break;
    }
    at += r.size;
  }
  return preview.finish();
}

// The preview of the two as files.
PreviewResult preview_from_files(const Bytes& image, const Bytes& patch) {
  test::TempDir dir;
  test::write_file(dir.path("img"), image);
  test::write_file(dir.path("patch"), patch);
  std::FILE* i = std::fopen(dir.path("img").c_str(), "rb");
  std::FILE* p = std::fopen(dir.path("patch").c_str(), "rb");
  PreviewResult result;
  EXPECT_TRUE(preview_patch(i, static_cast<std::int64_t>(image.size()), p, &result));
  std::fclose(i);
  std::fclose(p);
  return result;
}

// The preview in memory, the records taken from the patch's bytes as a
// buffer holds them.
PreviewResult preview_records_in_memory(const Bytes& image, const Bytes& patch) {
  PatchPreview preview(image.data(), image.size(), get_le32(&patch[kFixedPartSize - kTargetSizeSize]));
  const std::uint8_t* end = patch.data() + patch.size();
  EXPECT_EQ(preview.add_records(patch.data() + kFixedPartSize, end), end);
  return preview.finish();
}

void expect_same_boot(const BootFacts& a, const BootFacts& b) {
  EXPECT_EQ(a.boot_code_crc, b.boot_code_crc);
  EXPECT_EQ(a.header, b.header);
  for (std::size_t v = 0; v < kBootVariantCount; ++v) EXPECT_EQ(a.computed[v], b.computed[v]) << v;
}

// Holds a preview against what OVPFIX makes of the pair (the tests' model):
// its size and boot facts, and "already holds" only where nothing changes.
void expect_preview_of_model(const Bytes& image, const Bytes& patch, const PreviewResult& r) {
  // The records' part alone: the image's layout is the front's matter.
  const model::FixOutcome fixed = model::apply_records(image, patch);
  ASSERT_FALSE(r.read_failed);
  EXPECT_EQ(r.applies, fixed.status == 0);
  if (fixed.status != 0) return;
  EXPECT_EQ(r.patched_size, static_cast<std::int64_t>(fixed.image.size()));
  if (r.already_holds) {
    EXPECT_EQ(fixed.image, image) << "held, but applying changes the image";
  }
  expect_same_boot(r.boot, boot_facts(fixed.image.data(), fixed.image.size()));
}

TEST(PatchPreview, AlreadyHoldsOnlyWhenApplyingChangesNothing) {
  constexpr std::int32_t kSize = 0x101000 + 0x2000;
  const std::vector<Record> records = {
      {0x10, {1, 2, 3, 4, 5, 6, 7, 8}},     // the checksum words
      {0x1001D, {9, 9, 9, 9, 9}},           // across the end of the first window
      {0x100FFE, {}, 0xEE, 8},              // a fill across the end of the megabyte
      {kSize - 3, {0xAB, 0xCD, 0xEF}},      // the image's last bytes
  };
  std::vector<Record> reversed(records.rbegin(), records.rend());
  const Bytes base = image_of(kSize);
  const Bytes tail(base.end() - 4, base.end());
  const std::uint8_t at_40 = base[0x40];
  struct Case {
    const char* what;
    std::int32_t image_size;  // the image: made of kSize bytes, then cut or lengthened with zeros
    bool applied;             // the records written into it first
    std::int32_t target_size;
    std::vector<Record> records;
    bool holds;
  } cases[] = {
      {"applied already", kSize, true, kSize, records, true},
      {"applied already, records backwards", kSize, true, kSize, reversed, true},
      {"not applied", kSize, false, kSize, records, false},
      {"applied, but a byte longer than the target", kSize + 1, true, kSize, records, false},
      {"applied, but a byte shorter than the target", kSize, true, kSize + 1, records, false},
      {"no records, the target size", kSize, false, kSize, {}, true},
      {"no records, another size", kSize, false, kSize - 1, {}, false},
      {"a fill of no bytes past the end writes nothing", kSize, false, kSize, {{kSize + 100, {}, 0x11, 0}}, true},
      {"a record past the image's end", kSize, false, kSize, {{kSize - 1, {0, 0}}}, false},
      // Applying would change nothing here, but that is not told apart.
      {"held bytes reaching past the target", kSize, false, kSize - 4, {{kSize - 4, tail}}, false},
      {"an overwritten record", kSize, false, kSize, {{0x40, {static_cast<std::uint8_t>(at_40 ^ 1)}}, {0x40, {at_40}}}, false},
      {"an offset of 2^31", kSize, false, kSize, {{-2147483647 - 1, {1}}}, false},
      // Writes nothing, and still stops the run.
      {"a fill of no bytes at 2^32 - 1", kSize, false, kSize, {{-1, {}, 0x11, 0}}, false},
      {"a target size of 2^31", kSize, false, -2147483647 - 1, {}, false},
      {"cut inside the megabyte", 0x80000, false, 0x80000 - 6, {{0x7FFF0, {1, 2, 3}}}, false},
      {"lengthened by a record", 0x80000, false, 0x80000, {{0x90000, {}, 0x77, 255}}, false},
      // Zeros between the cut and the record.
      {"cut, then lengthened past the cut", 0x80000, false, 0x7FFF0, {{0x80010, {1}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = base;
    if (c.applied) image = model::apply(image, make_patch(image, kSize, c.records), true, true).image;
    image.resize(static_cast<std::size_t>(c.image_size), 0);
    const Bytes patch = make_patch(image, c.target_size, c.records);
    const PreviewResult in_memory = preview_in_memory(image, patch);
    EXPECT_EQ(in_memory.already_holds, c.holds);
    expect_preview_of_model(image, patch, in_memory);
    const PreviewResult from_files = preview_from_files(image, patch);
    EXPECT_EQ(from_files.already_holds, c.holds);
    expect_preview_of_model(image, patch, from_files);
  }
}

// Records of every short length and some long ones, data and fill, one
// across the file window's edge (256 KiB) and one on the image's last byte:
// held when every byte stands, not held when any one of their bytes differs,
// whatever the bytes around them hold.
TEST(PatchPreview, EveryByteOfRecordsOfEveryLengthCounts) {
  constexpr std::int32_t kSize = 0x50000;
  std::vector<Record> records;
  std::int32_t at = 0x1000;
  auto data = [&](std::size_t length) {
    records.push_back({at, test::lcg_bytes(length, static_cast<std::uint32_t>(at))});
    at += static_cast<std::int32_t>(length) + 3;
  };
  auto fill = [&](std::uint8_t count) {
    records.push_back({at, {}, static_cast<std::uint8_t>(at), count});
    at += count + 3;
  };
  for (std::size_t length = 1; length <= 18; ++length) data(length);
  for (std::size_t length : {31, 32, 33, 255}) data(length);
  for (std::uint8_t count = 1; count <= 17; ++count) fill(count);
  fill(255);
  at = 0x40000 - 7;
  data(20);
  fill(17);
  at = kSize - 9;
  data(9);

  Bytes held = image_of(kSize);
  held = model::apply(held, make_patch(held, kSize, records), true, true).image;
  const Bytes patch = make_patch(held, kSize, records);
  EXPECT_TRUE(preview_records_in_memory(held, patch).already_holds);
  EXPECT_TRUE(preview_in_memory(held, patch).already_holds);
  EXPECT_TRUE(preview_from_files(held, patch).already_holds);
  for (const Record& r : records) {
    const std::size_t size = r.data.empty() ? r.count : r.data.size();
    const auto offset = static_cast<std::size_t>(r.offset);
    struct Flip {
      std::size_t at;
      bool holds;
    };
    for (const Flip flip : {Flip{offset, false}, Flip{offset + size - 1, false}, Flip{offset + size / 2, false},
                            Flip{offset + size, true}}) {
      if (flip.at >= held.size()) continue;
      SCOPED_TRACE("record at " + std::to_string(r.offset) + " of " + std::to_string(size) + " bytes, byte " +
                   std::to_string(flip.at) + " changed");
      Bytes image = held;
      image[flip.at] ^= 0x20;
      EXPECT_EQ(preview_records_in_memory(image, patch).already_holds, flip.holds);
      EXPECT_EQ(preview_from_files(image, patch).already_holds, flip.holds);
    }
  }
}

TEST(PatchPreview, TheBootFactsOfThePatchedImageInEachLayout) {
  for (ImageLayout layout : {ImageLayout::BigEndian, ImageLayout::PairSwapped, ImageLayout::LittleEndian}) {
    SCOPED_TRACE(layout_name(layout));
    Bytes image = image_of(0x101000);
    convert_layout(image.data(), image.size(), ImageLayout::BigEndian, layout);
    const std::vector<std::vector<Record>> patches = {
        {{0x1000, {1}}, {0x100FFF, {2}}},                 // the megabyte's first and last bytes
        {{0x750, {3, 4, 5, 6}}},                          // the words that 6105 adds
        {{0x10, {0, 0, 0, 0, 0, 0, 0, 0}}, {0x800, {}, 0, 200}},  // header words, boot code
        {{0, {0x37, 0x80, 0x40, 0x12}}},                  // the signature: PairSwapped after it
    };
    for (const auto& records : patches) {
      const Bytes patch = make_patch(image, 0x101000, records);
      expect_preview_of_model(image, patch, preview_from_files(image, patch));
    }
  }
}

// Given the image's own boot facts, the preview takes them for the patched
// image only where its first kBootChecksumEnd bytes stay as they are, and
// then reads none of the image for them.
TEST(PatchPreview, TheImagesOwnBootFactsWhereTheMegabyteStaysAsItIs) {
  constexpr std::int32_t kEnd = 0x101000, kBig = kEnd + 0x1000;
  struct Case {
    const char* what;
    ImageLayout layout;
    std::int32_t image_size, target_size;
    std::vector<Record> records;
  };
  const std::vector<Case> cases = {
      {"a record just past the megabyte", ImageLayout::BigEndian, kBig, kBig, {{kEnd, {1}}}},
      {"a record on its last byte", ImageLayout::BigEndian, kBig, kBig, {{kEnd - 1, {1}}}},
      {"a fill of nothing inside it", ImageLayout::BigEndian, kBig, kBig, {{0x1000, {}, 5, 0}}},
      {"cut to its end", ImageLayout::BigEndian, kBig, kEnd, {}},
      {"cut inside it, a record past it", ImageLayout::BigEndian, kBig, kEnd - 1, {{kEnd, {1}}}},
      {"a short image as it is", ImageLayout::LittleEndian, 0x1003, 0x1003, {}},
      {"a short image lengthened: its partial word made whole", ImageLayout::LittleEndian, 0x1003, 0x1004, {}},
      {"a short image, a record past its end", ImageLayout::PairSwapped, 0x801, 0x801, {{0x900, {1}}}},
      {"cut to nothing", ImageLayout::BigEndian, 0x2000, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = image_of(static_cast<std::size_t>(c.image_size));
    convert_layout(image.data(), image.size(), ImageLayout::BigEndian, c.layout);
    const Bytes patch = make_patch(image, c.target_size, c.records);
    const BootFacts own = boot_facts(image.data(), image.size());
    PatchPreview preview(image.data(), image.size(), c.target_size);
    preview.use_image_boot(own);
    const std::uint8_t* end = patch.data() + patch.size();
    EXPECT_EQ(preview.add_records(patch.data() + kFixedPartSize, end), end);
    expect_preview_of_model(image, patch, preview.finish());
  }

  // Nothing of the image is read when nothing of it needs to be: here it
  // cannot be read at all.
  const Bytes image = image_of(kBig);
  test::TempDir dir;
  test::write_file(dir.path("img"), image);
  std::FILE* i = std::fopen(dir.path("img").c_str(), "ab");
  const BootFacts own = boot_facts(image.data(), image.size());
  PatchPreview preview(i, kBig, kBig + 1);  // another size: no record is compared
  preview.use_image_boot(own);
  const std::uint8_t record[] = {0, 0x10, 0x10, 0, 1, 9};  // one byte at 0x101000
  preview.add_records(record, record + sizeof record);
  const PreviewResult r = preview.finish();
  EXPECT_FALSE(r.read_failed);
  expect_same_boot(r.boot, own);
  std::fclose(i);
}

TEST(PatchPreview, AFailedImageReadIsReported) {
  const Bytes image = image_of(0x2000);
  const Bytes patch = make_patch(image, 0x2000, {{0x1000, {image[0x1000]}}});
  test::TempDir dir;
  test::write_file(dir.path("img"), image);
  test::write_file(dir.path("patch"), patch);
  std::FILE* i = std::fopen(dir.path("img").c_str(), "ab");  // cannot be read
  std::FILE* p = std::fopen(dir.path("patch").c_str(), "rb");
  PreviewResult r;
  EXPECT_TRUE(preview_patch(i, 0x2000, p, &r));
  EXPECT_TRUE(r.read_failed);
#if !defined(_WIN32)  // the Windows C runtime fails such a read without an errno
  EXPECT_EQ(r.read_errno, EBADF) << "the failed read's own reason";
#endif
  EXPECT_FALSE(r.already_holds);
  std::fclose(i);
  std::fclose(p);

  // An image that ends before the size it was said to have: no errno.
  i = std::fopen(dir.path("img").c_str(), "rb");
  const Bytes beyond = make_patch(image, 0x4000, {{0x3000, {1}}});
  PatchPreview preview(i, 0x4000, 0x4000);
  preview.add_records(beyond.data() + kFixedPartSize, beyond.data() + beyond.size());
  r = preview.finish();
  EXPECT_TRUE(r.read_failed);
  EXPECT_EQ(r.read_errno, 0);
  std::fclose(i);
}

TEST(PreviewPatch, RefusesAPatchCutInsideItsFrontOrARecord) {
  const Bytes image = image_of(0x2000);
  const Bytes whole = make_patch(image, 0x2000, {{0x100, {1, 2, 3}}, {0x200, {}, 9, 9}});
  test::TempDir dir;
  test::write_file(dir.path("img"), image);
  std::FILE* i = std::fopen(dir.path("img").c_str(), "rb");
  // Every cut: inside the front or a record refused; where an offset is due,
  // fewer than four bytes end the records cleanly.
  for (std::size_t size = 0; size <= whole.size(); ++size) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    test::write_file(dir.path("patch"), cut);
    std::FILE* p = std::fopen(dir.path("patch").c_str(), "rb");
    PreviewResult r;
    const std::size_t first_end = kFixedPartSize + 8, second_end = first_end + 7;
    const bool whole_records = size == kFixedPartSize || size == first_end || size == second_end ||
                               (size > kFixedPartSize && size < kFixedPartSize + 4) ||
                               (size > first_end && size < first_end + 4);
    EXPECT_EQ(preview_patch(i, 0x2000, p, &r), whole_records) << size << " bytes";
    std::fclose(p);
  }
  std::fclose(i);
}

TEST(PatchPreview, ARealPatchOnTheOriginalAndOnTheModifiedImage) {
  const std::filesystem::path corpus = CORPUS_DIR;
  if (!std::filesystem::exists(corpus / "tile-old.z64")) GTEST_SKIP() << "no corpus beside the project";
  for (const char* name : {"gbemu", "snesemu", "tile"}) {
    for (bool swapped : {false, true}) {
      SCOPED_TRACE(std::string(name) + (swapped ? " PairSwapped" : " BigEndian"));
      Bytes old_image = test::read_file((corpus / (std::string(name) + "-old.z64")).string());
      Bytes new_image = test::read_file((corpus / (std::string(name) + "-new.z64")).string());
      if (swapped) {
        old_image = test::pair_swap(old_image);
        new_image = test::pair_swap(new_image);
      }
      Bytes patch = test::make_front(test::front_for(old_image, static_cast<std::int32_t>(new_image.size())));
      const Bytes records = model::scan_records(old_image, new_image);
      patch.insert(patch.end(), records.begin(), records.end());

      const PreviewResult on_old = preview_from_files(old_image, patch);
      EXPECT_FALSE(on_old.already_holds);
      EXPECT_EQ(boot_verdict(on_old.boot).status, BootStatus::Valid) << "the new image's header is right";
      expect_same_boot(on_old.boot, boot_facts(new_image.data(), new_image.size()));

      const PreviewResult on_new = preview_from_files(new_image, patch);
      EXPECT_TRUE(on_new.already_holds);
      expect_same_boot(on_new.boot, boot_facts(new_image.data(), new_image.size()));
    }
  }
}

}  // namespace
}  // namespace ovp
