#include "format/preview.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "format/records.h"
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

void expect_same_boot(const BootFacts& a, const BootFacts& b) {
  EXPECT_EQ(a.boot_code_crc, b.boot_code_crc);
  EXPECT_EQ(a.header, b.header);
  for (std::size_t v = 0; v < kBootVariantCount; ++v) EXPECT_EQ(a.computed[v], b.computed[v]) << v;
}

// Holds a preview against what OVPFIX makes of the pair (the tests' model):
// its size and boot facts, and "already holds" only where nothing changes.
void expect_preview_of_model(const Bytes& image, const Bytes& patch, const PreviewResult& r) {
  const model::FixOutcome fixed = model::apply(image, patch, true, true);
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
  EXPECT_FALSE(r.already_holds);
  std::fclose(i);
  std::fclose(p);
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
