/*
 * Checks how the fixed front of a patch is judged against an image, and the helpers for the
 * patch's CRC and its shown description. front() builds bytes that fit kImage and lets a test edit
 * them; check() hands them with an image to check_front, which gives each field a verdict and the
 * whole front one message, taken from the first field that raises one. A failure is thus made by
 * breaking a front or an image that would otherwise fit. kImage is shared by the tests and
 * constant.
 */
#include "formats/ovp/front.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "common/crc32.h"
#include "tests/support.h"

namespace ovp {
namespace {

using test::Bytes;

const Bytes kImage = test::make_image(200, 4);

// The front that fits kImage, with "Test" as its description, edited as asked.
Bytes front(const std::function<void(Bytes&)>& edit = {}) {
  test::Front f = test::front_for(kImage, 200);
  f.description = "Test";
  Bytes bytes = test::make_front(f);
  // The edit works on the finished bytes, so its indexes are offsets in the patch: 5 patch type, 6
  // encoding method, 7 description, 57 image format, 58 cartridge ID, 60 country code, 61
  // checksum, 74 TargetSize. The condition is needed because calling an empty std::function
  // throws.
  if (edit) edit(bytes);
  return bytes;
}

FrontCheck check(const Bytes& front_bytes, const Bytes& image = kImage) {
  return check_front(front_bytes.data(), front_bytes.size(), image.data(), image.size(),
                     static_cast<std::int64_t>(image.size()));
}

// A null message means no complaint. It is replaced by a text because a std::string must not be
// built from a null pointer, and strings make EXPECT_EQ compare the words instead of the
// addresses.
std::string text(const char* message) { return message ? message : "(none)"; }

TEST(CheckFront, EveryFieldOfAFrontThatFits) {
  const FrontCheck c = check(front());
  EXPECT_EQ(c.message, nullptr);
  for (const FieldCheck& f : c.fields) {
    EXPECT_EQ(f.verdict, Verdict::Same);
    EXPECT_EQ(f.message, nullptr);
    EXPECT_FALSE(f.cut);
  }
  EXPECT_EQ(c.image_order, ImageOrder::BigEndian);
  EXPECT_EQ(c.target_size, 200);
  EXPECT_FALSE(c.has_crc);
  // Both values, the patch's as stored and the image's in BigEndian order.
  const FieldCheck& id = c[FrontField::CartridgeId];
  EXPECT_EQ(Bytes(id.patch, id.patch + id.patch_size), (Bytes{'A', 'B'}));
  EXPECT_EQ(Bytes(id.found, id.found + id.found_size), (Bytes{'A', 'B'}));
  const FieldCheck& sum = c[FrontField::Checksum];
  EXPECT_EQ(Bytes(sum.found, sum.found + sum.found_size), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  // For the image format, found is not a format number but the first four bytes of the image, the
  // ones that tell its order.
  const FieldCheck& format = c[FrontField::ImageFormat];
  EXPECT_EQ(Bytes(format.found, format.found + format.found_size), (Bytes{0x80, 0x37, 0x12, 0x40}));
  EXPECT_EQ(c[FrontField::Description].patch_size, kDescriptionSize);
  // The signature has no counterpart in the image, so found holds the text that was expected.
  EXPECT_EQ(std::memcmp(c[FrontField::Signature].found, "OVP10", 5), 0);
}

TEST(CheckFront, MismatchesInOvpfixsOrder) {
  const Bytes swapped = test::pair_swap(kImage);
  Bytes swapped_front = test::make_front(test::front_for(swapped, 200));
  Bytes neither = kImage;
  // This spoils only the bytes that tell the order. The identity fields are intact and still match
  // when the image is read as BigEndian.
  neither[0] = 0;
  struct Case {
    const char* what;
    Bytes front;
    Bytes image;
    FrontField field;  // the field whose verdict is asked
    Verdict verdict;
    // Asked apart from the verdict, since the two can come from different fields: with country and
    // checksum both wrong, Checksum is Differs while the message is the country's, whose field
    // comes first.
    const char* message;  // the first line said
    // True in the rows where the message comes from the country code or the checksum. A wrong
    // cartridge ID, format, type or method cannot be waived.
    bool waivable;
  } cases[] = {
      {"signature in lower case", front([](Bytes& b) { b[0] = 'o'; }), kImage, FrontField::Signature,
       Verdict::Differs, front_text::kNotAPatch, false},
      {"patch type 2, and method 1 behind it", front([](Bytes& b) { b[5] = 2, b[6] = 1; }), kImage,
       FrontField::PatchType, Verdict::Differs, front_text::kWrongPatchType, false},
      {"encoding method 1", front([](Bytes& b) { b[6] = 1; }), kImage, FrontField::EncodingMethod,
       Verdict::Differs, front_text::kWrongEncoding, false},
      {"a zero byte in the description is no fault", front([](Bytes& b) { b[9] = 0; }), kImage,
       FrontField::Description, Verdict::Same, nullptr, false},
      {"PairSwapped format on a BigEndian image", front([](Bytes& b) { b[57] = 0; }), kImage,
       FrontField::ImageFormat, Verdict::Differs, front_text::kWrongFormat, false},
      {"BigEndian format on a PairSwapped image", front(), swapped, FrontField::ImageFormat, Verdict::Differs,
       front_text::kWrongFormat, false},
      {"format 2 fits either order", front([](Bytes& b) { b[57] = 2; }), kImage, FrontField::ImageFormat,
       Verdict::Same, nullptr, false},
      {"PairSwapped image, its own front", swapped_front, swapped, FrontField::Checksum, Verdict::Same, nullptr,
       false},
      {"neither order is read as BigEndian", front(), neither, FrontField::Checksum, Verdict::Same, nullptr, false},
      {"neither order, format 0", front([](Bytes& b) { b[57] = 0; }), neither, FrontField::ImageFormat,
       Verdict::Differs, front_text::kWrongFormat, false},
      {"an image of three bytes has no order", front(), Bytes(kImage.begin(), kImage.begin() + 3),
       FrontField::ImageFormat, Verdict::Missing, front_text::kWrongFormat, false},
      {"cartridge ID", front([](Bytes& b) { b[59] = 'C'; }), kImage, FrontField::CartridgeId, Verdict::Differs,
       front_text::kNotSameImage, false},
      {"no cartridge ID in the image", front(), Bytes(kImage.begin(), kImage.begin() + 0x3D),
       FrontField::CartridgeId, Verdict::Missing, front_text::kNotSameImage, false},
      {"country", front([](Bytes& b) { b[60] = 'J'; }), kImage, FrontField::CountryCode, Verdict::Differs,
       front_text::kWrongCountry, true},
      {"no country code in the image", front(), Bytes(kImage.begin(), kImage.begin() + 0x3E),
       FrontField::CountryCode, Verdict::Missing, front_text::kWrongCountry, true},
      {"checksum", front([](Bytes& b) { b[68] ^= 1; }), kImage, FrontField::Checksum, Verdict::Differs,
       front_text::kIncorrectImage, true},
      {"country and checksum: country first", front([](Bytes& b) { b[60] = 'J', b[61] = 0; }), kImage,
       FrontField::Checksum, Verdict::Differs, front_text::kWrongCountry, true},
      {"a TargetSize other than the image's size is no fault", front([](Bytes& b) { b[74] = 1; }), kImage,
       FrontField::TargetSize, Verdict::Differs, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FrontCheck r = check(c.front, c.image);
    EXPECT_EQ(r[c.field].verdict, c.verdict);
    // cut speaks of the patch's bytes alone: an image too short for a field makes the field
    // Missing but leaves cut false.
    EXPECT_FALSE(r[c.field].cut);
    EXPECT_EQ(text(r.message), text(c.message));
    EXPECT_EQ(r.waivable, c.waivable);
  }
}

TEST(CheckFront, NoImageAtAll) {
  // The PatchHeader alone, as OVPFIX checks it before it looks at the image.
  const Bytes f = front();
  // The front ends at byte 57, just before the image format, so the message is about the cut patch
  // and not about the absent image.
  const FrontCheck r = check_front(f.data(), kPatchHeaderSize, nullptr, 0, 0);
  EXPECT_EQ(r[FrontField::Description].verdict, Verdict::Same);
  EXPECT_EQ(r[FrontField::ImageFormat].verdict, Verdict::Missing);
  EXPECT_EQ(r[FrontField::ImageFormat].found_size, 0u);
  EXPECT_EQ(r.image_order, ImageOrder::None);
  EXPECT_EQ(text(r.message), front_text::kPatchTruncated);
  // And a whole front against an empty image: its format has no order to fit.
  EXPECT_EQ(text(check_front(f.data(), f.size(), nullptr, 0, 0).message), front_text::kWrongFormat);
}

TEST(CheckFront, BothWaivableFieldsSayTheirOwnLine) {
  // The front's single message would name only the country. The zero at 61 replaces the checksum's
  // first byte, 0x11, so both fields fail and each must keep its own line.
  const FrontCheck r = check(front([](Bytes& b) { b[60] = 'J', b[61] = 0; }));
  EXPECT_EQ(text(r[FrontField::CountryCode].message), front_text::kWrongCountry);
  EXPECT_EQ(text(r[FrontField::Checksum].message), front_text::kIncorrectImage);
  EXPECT_TRUE(r[FrontField::CountryCode].waivable && r[FrontField::Checksum].waivable);
}

TEST(CheckFront, AFrontCutAtEveryLength) {
  // Where each field begins, in order: a cut inside one makes it Missing and
  // cut, with "Patch File is Truncated" (a cut signature is no patch).
  const std::size_t starts[kFrontFieldCount] = {0, 5, 6, 7, 57, 58, 60, 61, 69, 74};
  const Bytes whole = front();
  // The bound is inclusive: the last round has the whole front and expects no message.
  for (std::size_t size = 0; size <= kFixedPartSize; ++size) {
    SCOPED_TRACE(size);
    const FrontCheck r = check(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
    const char* want = size < kSignatureSize ? front_text::kNotAPatch
                       : size < kFixedPartSize ? front_text::kPatchTruncated
                                               : nullptr;
    EXPECT_EQ(text(r.message), text(want));
    EXPECT_FALSE(r.waivable);
    for (std::size_t f = 0; f < kFrontFieldCount; ++f) {
      const std::size_t end = f + 1 < kFrontFieldCount ? starts[f + 1] : kFixedPartSize;
      // A field is cut unless all its bytes are there, so fields that lie wholly beyond the end
      // count as cut too.
      EXPECT_EQ(r.fields[f].cut, size < end) << "field " << f;
      EXPECT_EQ(r.fields[f].verdict, size < end ? Verdict::Missing : Verdict::Same) << "field " << f;
      // The number of the field's bytes that are present. With 65 bytes the checksum, 61 to 68,
      // has min(65, 69) - 61 = 4. The next field starts at 69 and takes the first branch, because
      // the unsigned subtraction would wrap around.
      EXPECT_EQ(r.fields[f].patch_size, size <= starts[f] ? 0 : std::min(size, end) - starts[f]) << "field " << f;
    }
  }
  // A field that fails before the cut speaks first.
  const Bytes wrong_type = front([](Bytes& b) { b[5] = 9; });
  // Six bytes keep the patch type at 5 and lose the encoding method: the wrong type is reported
  // although the patch is cut as well.
  EXPECT_EQ(text(check(Bytes(wrong_type.begin(), wrong_type.begin() + 6)).message), front_text::kWrongPatchType);
  const Bytes wrong_country = front([](Bytes& b) { b[60] = 'J'; });
  // 65 bytes hold the country code at 60 but only four of the checksum's eight bytes.
  const FrontCheck r = check(Bytes(wrong_country.begin(), wrong_country.begin() + 65));
  EXPECT_EQ(text(r.message), front_text::kWrongCountry);
  EXPECT_EQ(text(r[FrontField::Checksum].message), front_text::kPatchTruncated);
  // A checksum that differs can be waived, but one that is cut cannot.
  EXPECT_FALSE(r[FrontField::Checksum].waivable);
}

TEST(PatchHasCrc, TheMarkerAndCrcBytesNotAllZero) {
  struct Case {
    std::uint8_t crc0, marker;
    bool has_crc;
  } cases[] = {
      {0x5A, 1, true},
      {0x00, 1, false},  // a zero CRC marks nothing
      {0x5A, 0, false},  // no marker
      {0x5A, 2, false},  // a marker of another value
  };
  for (const auto& c : cases) {
    Bytes f = front();
    // Only the last of the four CRC bytes is set, so looking at the first one alone would not find
    // the CRC.
    f[kIntegrityCrcOffset + 3] = c.crc0;
    f[kIntegrityMarkerOffset] = c.marker;
    // patch_has_crc is given no size, so the caller must make sure that the integrity field is
    // there. check_front has to reach the same answer.
    EXPECT_EQ(patch_has_crc(f.data()), c.has_crc);
    EXPECT_EQ(check(f).has_crc, c.has_crc);
  }
}

TEST(PatchCrcUpdate, InPiecesAtEverySplitTheIntegrityFieldCountsAsZeros) {
  Bytes patch = test::lcg_bytes(120, 9);
  Bytes zeroed = patch;
  // The end of the range is exclusive, so the + 1 takes in the marker. The field counts as zeros
  // and is not left out: the CRC still runs over all 120 bytes.
  std::fill(zeroed.begin() + kIntegrityCrcOffset, zeroed.begin() + kIntegrityMarkerOffset + 1, 0);
  const std::uint32_t want = crc32(0, zeroed.data(), zeroed.size());
  EXPECT_EQ(patch_crc_update(0, patch.data(), patch.size(), 0), want);
  // Two pieces, split anywhere: before, inside and after the field.
  for (std::size_t split = 0; split <= patch.size(); ++split) {
    SCOPED_TRACE(split);
    const std::uint32_t first = patch_crc_update(0, patch.data(), split, 0);
    // The last argument is where the piece starts in the patch; without it the second call could
    // not tell which of its bytes belong to the integrity field. Splits 0 and 120 make one piece
    // empty, which must leave the running CRC as it was.
    EXPECT_EQ(patch_crc_update(first, patch.data() + split, patch.size() - split, static_cast<std::int64_t>(split)),
              want);
  }
}

TEST(ShownDescription, EndsAtAZeroByteAndMasksControlBytes) {
  struct Case {
    std::string field;  // padded to 50 bytes with spaces
    std::string shown;
  } cases[] = {
      {"Test", "Test" + std::string(46, ' ')},
      {std::string("Te\0st", 5), "Te"},
      {std::string(50, 'x'), std::string(50, 'x')},
      {std::string("\0", 1), ""},
      {"\x1b]0;owned\x07" "Fine", "?]0;owned?Fine" + std::string(36, ' ')},
      {"a\x7f" "b\tc\r\n", "a?b?c??" + std::string(43, ' ')},
      {"\xe6\x97\xa5\x80\xff", "\xe6\x97\xa5\x80\xff" + std::string(45, ' ')},  // high bytes kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    std::uint8_t field[kDescriptionSize];
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, c.field.data(), c.field.size());
    // One byte more than the field, which has no terminator of its own: fifty x fill the first 50
    // places and the closing zero takes the last. The returned length does not count that zero.
    char out[kDescriptionSize + 1];
    EXPECT_EQ(shown_description(field, out), c.shown.size());
    EXPECT_EQ(std::string(out), c.shown);
  }
}

}  // namespace
}  // namespace ovp
