/*
 * Checks the byte-level reading and writing of the patch format against bytes written out by hand:
 * telling an image's byte order, reading its identity, and encoding the patch header, the image
 * block and little-endian numbers. The identity tests go through identity_of, which puts the image
 * in a temporary file because the reader works on a stdio stream. No test leaves anything behind
 * for another, so their order does not matter.
 */
#include "formats/ovp/ovp_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/support.h"

namespace ovp {
namespace {

using test::Bytes;

TEST(DetectImageOrder, TellsBothSignaturesAndNothingElse) {
  struct Case {
    std::uint8_t bytes[4];
    ImageOrder order;
  } cases[] = {
      {{0x80, 0x37, 0x12, 0x40}, ImageOrder::BigEndian},
      {{0x37, 0x80, 0x40, 0x12}, ImageOrder::PairSwapped},
      {{0x40, 0x12, 0x37, 0x80}, ImageOrder::None},  // the little-endian (word-swapped) order
      {{0x80, 0x37, 0x12, 0x41}, ImageOrder::None},  // one bit off
      {{0x00, 0x00, 0x00, 0x00}, ImageOrder::None},
      {{'O', 'V', 'P', '1'}, ImageOrder::None},  // a patch file is not an image
  };
  for (const auto& c : cases) EXPECT_EQ(detect_image_order(c.bytes), c.order);
}

// Writes `image` to a temporary file and reads its identity.
IdentityRead identity_of(const Bytes& image, ImageOrder order) {
  test::TempDir dir;
  test::write_file(dir.path("img"), image);
  std::FILE* f = std::fopen(dir.path("img").c_str(), "rb");
  std::fgetc(f);  // the reader must not depend on where the stream stands
  IdentityRead read = read_image_identity(f, order);
  EXPECT_EQ(std::ftell(f), 0) << "the image is left at its first byte";
  std::fclose(f);
  return read;
}

TEST(ReadImageIdentity, PairSwappedGivesTheBigEndianBytes) {
  Bytes big(64, 0);
  // Laid at 0x3C: the cartridge ID 41 42, the country code 45 at 0x3E, and a byte that completes
  // the last pair. Within each pair the two bytes differ, here and in be_sum, so a reader that
  // forgot to swap would get every field wrong.
  const std::uint8_t be_tail[] = {0x41, 0x42, 0x45, 0x00};
  const std::uint8_t be_sum[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  std::memcpy(&big[0x3C], be_tail, 4);
  std::memcpy(&big[0x10], be_sum, 8);
  Bytes swapped = test::pair_swap(big);
  // The bytes as they stand in the swapped image: 42 41 00 45 and 22 11 44 33 ...
  EXPECT_EQ(swapped[0x3C], 0x42);
  EXPECT_EQ(swapped[0x3F], 0x45);
  EXPECT_EQ(swapped[0x10], 0x22);

  const IdentityRead a = identity_of(big, ImageOrder::BigEndian);
  const IdentityRead b = identity_of(swapped, ImageOrder::PairSwapped);
  for (const IdentityRead* r : {&a, &b}) {
    EXPECT_TRUE(r->has_cartridge_id && r->has_country_code && r->has_checksum);
    EXPECT_EQ(r->identity.cartridge_id[0], 0x41);
    EXPECT_EQ(r->identity.cartridge_id[1], 0x42);
    EXPECT_EQ(r->identity.country_code, 0x45);
    EXPECT_EQ(0, std::memcmp(r->identity.checksum, be_sum, 8));
  }
}

TEST(ReadImageIdentity, NoOrderIsReadAsBigEndian) {
  Bytes image(64, 0);
  // The two bytes of this pair differ, so the result tells which one was read: 0x3E in BigEndian
  // order, 0x3F if the image had been taken as PairSwapped.
  image[0x3E] = 0x4A;
  image[0x3F] = 0x55;
  EXPECT_EQ(identity_of(image, ImageOrder::None).identity.country_code, 0x4A);
}

// A field counts as present only when its last stored byte is. The swap moves the country code
// from 0x3E to 0x3F, so an image of 0x3F bytes has it in BigEndian order and lacks it in
// PairSwapped order.
TEST(ReadImageIdentity, FieldsBeyondTheEndAreZeroAndMarkedMissing) {
  struct Case {
    std::size_t size;
    ImageOrder order;
    bool cartridge_id, country_code, checksum;
  } cases[] = {
      {0x17, ImageOrder::BigEndian, false, false, false},   // checksum cut by one byte
      {0x18, ImageOrder::BigEndian, false, false, true},
      {0x3D, ImageOrder::BigEndian, false, false, true},    // cartridge ID cut
      {0x3E, ImageOrder::BigEndian, true, false, true},     // country code missing
      {0x3F, ImageOrder::BigEndian, true, true, true},
      {0x3F, ImageOrder::PairSwapped, true, false, true},   // its country code is at 0x3F
      {0x40, ImageOrder::PairSwapped, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Filled with 0xFF so that a zero in the result can only come from the reader, not from the
    // image.
    const Bytes image(c.size, 0xFF);
    const IdentityRead r = identity_of(image, c.order);
    EXPECT_EQ(r.has_cartridge_id, c.cartridge_id);
    EXPECT_EQ(r.has_country_code, c.country_code);
    EXPECT_EQ(r.has_checksum, c.checksum);
    // A field's bytes that the image holds are kept, the rest is zero.
    if (!c.cartridge_id) {
      EXPECT_EQ(r.identity.cartridge_id[1], 0);
    }
    if (!c.country_code) {
      EXPECT_EQ(r.identity.country_code, 0);
    }
    if (!c.checksum) {
      // With 0x17 bytes the image ends at offset 0x16, which is checksum[6]: that byte is kept as
      // 0xFF, and checksum[7] is zero.
      EXPECT_EQ(r.identity.checksum[7], 0);
      EXPECT_EQ(r.identity.checksum[6], 0xFF);
    }
  }
}

TEST(EncodePatchHeader, DescriptionIsPaddedWithSpacesOrCut) {
  struct Case {
    std::string text;
    std::string field;
  } cases[] = {
      {"", std::string(50, ' ')},
      {"Translation", "Translation" + std::string(39, ' ')},
      {std::string(50, 'x'), std::string(50, 'x')},
      {std::string(50, 'y') + "0123456789", std::string(50, 'y')},
      {"ends in spaces  ", "ends in spaces" + std::string(36, ' ')},
  };
  for (const auto& c : cases) {
    std::uint8_t out[kPatchHeaderSize];
    encode_patch_header(c.text, out);
    // Signature, patch type 1 and encoding method 0. The length is given because the expected
    // bytes end in a zero. The description follows at byte 7 without a terminator, so spaces at
    // the end of a text cannot be told from padding: "ends in spaces" has 14 characters and gets
    // 36 spaces with or without its own two.
    EXPECT_EQ(0, std::memcmp(out, "OVP10\x01\x00", 7));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 7), 50), c.field);
  }
}

TEST(EncodeImageBlock, LaysOutFormatIdentityAndReserved) {
  ImageBlock block;
  block.image_format = kFormatPairSwapped;
  block.identity.cartridge_id[0] = 'N';
  block.identity.cartridge_id[1] = 'M';
  block.identity.country_code = 'J';
  for (int i = 0; i < 8; ++i) block.identity.checksum[i] = static_cast<std::uint8_t>(0xA0 + i);
  std::uint8_t out[kImageBlockSize];
  // Any byte the encoder leaves unwritten stays 0xEE, so the five zeros that end the expected
  // block show that it clears the reserved bytes itself.
  std::memset(out, 0xEE, sizeof out);
  encode_image_block(block, out);
  const std::uint8_t want[] = {0, 'N', 'M', 'J', 0xA0, 0xA1, 0xA2, 0xA3, 0xA4,
                               0xA5, 0xA6, 0xA7, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(out, want, sizeof want));
}

TEST(Le32, RoundTripsAndKeepsByteOrder) {
  std::uint8_t b[4];
  put_le32(b, 0x1000);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x00, 0x10, 0x00, 0x00}));
  // The last two values set the top bit, so the sign must survive being split into bytes and
  // joined again.
  for (std::int32_t v : {0, 1, 0x12345678, 0x7FFFFFFF, -1, INT32_MIN}) {
    put_le32(b, v);
    EXPECT_EQ(get_le32(b), v);
  }
  const std::uint8_t high[] = {0x00, 0x00, 0x00, 0x80};
  EXPECT_LT(get_le32(high), 0) << "2^31 and above read as negative";
}

}  // namespace
}  // namespace ovp
