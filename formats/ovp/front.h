// The check of a patch's fixed front against an image, field by field, in the
// order OVPFIX tests them:
//
//   signature        "OVP10"            else "Not a Valid Patch File"
//   patch type       1                  else "Unable to Process Patch File"
//   encoding method  0                  else "Unknown or New Encoding Method"
//   description      not tested, shown up to its first zero byte
//   image format     fits the image's order  else "Image is in the wrong format"
//                    (an image in little-endian words fits none)
//   cartridge ID     the image's             else "Not the Same Image"
//   country code     the image's             else "Wrong Country"   (-f goes on)
//   checksum         the image's             else "Incorrect Image" (-f goes on)
//   reserved         not tested: the integrity field (a CRC, when marked)
//   TargetSize       not tested: the image is cut or lengthened to it
//
// A front cut inside any field after the signature gives "Patch File is
// Truncated" at that field; a cut signature is no patch. An image field that
// lies beyond the image's end fails as a differing one does. Everything here is
// pure: bytes in, verdicts out, no I/O, no printing.
#ifndef OVP_FORMATS_OVP_FRONT_H_
#define OVP_FORMATS_OVP_FRONT_H_

#include <cstddef>
#include <cstdint>

#include "formats/ovp/ovp_format.h"

namespace ovp {

// The lines OVPFIX prints for the verdicts below.
namespace front_text {
inline constexpr char kNotAPatch[] = "Not a Valid Patch File\n";
inline constexpr char kWrongPatchType[] = "Unable to Process Patch File\n";
inline constexpr char kWrongEncoding[] = "Unknown or New Encoding Method\n";
inline constexpr char kWrongFormat[] = "Image is in the wrong format\n";
inline constexpr char kNotSameImage[] = "Not the Same Image\n";
inline constexpr char kWrongCountry[] = "Wrong Country\n";
inline constexpr char kIncorrectImage[] = "Incorrect Image\n";
inline constexpr char kPatchTruncated[] = "Patch File is Truncated\n";
}  // namespace front_text

// The fields of the front, in the order they stand and are checked.
enum class FrontField : std::uint8_t {
  Signature,
  PatchType,
  EncodingMethod,
  Description,
  ImageFormat,
  CartridgeId,
  CountryCode,
  Checksum,
  Reserved,
  TargetSize,
};
inline constexpr std::size_t kFrontFieldCount = 10;

enum class Verdict : std::uint8_t {
  Same,     // both sides held, and the field passes (untested fields: held whole)
  Differs,  // both sides held, and the field fails (TargetSize: not the image's size)
  Missing,  // the front ends inside the field, or the image's side lies beyond its end
};

// One field: its verdict, what OVPFIX prints for it, and both values.
struct FieldCheck {
  Verdict verdict = Verdict::Missing;
  bool cut = false;               // Missing because the front ends inside the field
  const char* message = nullptr;  // the line OVPFIX prints for the verdict, or nullptr
  bool waivable = false;          // -f lets the run go on past `message`
  std::size_t patch_size = 0;     // the field's bytes that the front holds, as stored
  std::uint8_t patch[kDescriptionSize] = {};
  // What they are held against, as many bytes as there are: the format's own
  // value (signature, type, method), the image's first four bytes (format),
  // the image's identity in BigEndian order; none for the untested fields.
  std::size_t found_size = 0;
  std::uint8_t found[kChecksumSize] = {};
};

struct FrontCheck {
  FieldCheck fields[kFrontFieldCount];  // by FrontField
  ImageOrder image_order = ImageOrder::None;  // told by the image's first four bytes
  std::int64_t image_size = 0;
  std::int32_t target_size = 0;  // when the front holds it whole
  bool has_crc = false;          // the front marks a CRC of the whole patch
  // The first line of the check that OVPFIX prints (without -q), and whether
  // -f lets the run go on past it; nullptr when every field passes.
  const char* message = nullptr;
  bool waivable = false;

  const FieldCheck& operator[](FrontField field) const { return fields[static_cast<std::size_t>(field)]; }
};

// Checks the front's first `front_size` bytes (up to kFixedPartSize; fewer when
// the patch is cut) against the image's first `head_size` bytes (up to
// kCartridgeHeaderSize; fewer when the image is shorter) and its size.
FrontCheck check_front(const std::uint8_t* front, std::size_t front_size, const std::uint8_t* head,
                       std::size_t head_size, std::int64_t image_size);

// True when the front (at least kFixedPartSize bytes) marks a CRC of the whole
// patch in its reserved bytes: the marker, and CRC bytes not all zero.
bool patch_has_crc(const std::uint8_t* front);

// A field's name in words, lower case: "patch type", "cartridge ID".
const char* front_field_name(FrontField field);

// The CRC that the integrity field holds, carried on over `size` more bytes of
// the patch that stand at offset `at` in it: the integrity field's own five
// bytes count as zeros. From crc 0 at offset 0 over the whole patch, the value
// to compare with the stored one.
std::uint32_t patch_crc_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size, std::int64_t at);

// The description field as OVPFIX shows it: up to its first zero byte, every
// other byte below 0x20 and 0x7F as '?', so that a patch cannot steer a
// terminal. `out` gets the text and a terminating zero; returns its length.
std::size_t shown_description(const std::uint8_t field[kDescriptionSize], char out[kDescriptionSize + 1]);

}  // namespace ovp

#endif  // OVP_FORMATS_OVP_FRONT_H_
