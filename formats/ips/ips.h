// IPS and IPS32: records of bytes written over the image at fixed offsets.
//
// Constraints. Nothing in the patch names or checks its source: any image
// fits, and the patch alone can only be checked for its structure. Records
// are applied in file order, each overwriting what stands at its offset (a
// later record wins). A record that reaches past the output's end grows the
// output; a record that starts past it leaves a gap, filled with 0x00 (an
// expansion patch leaves the zeros of the new space out). Every record lies
// whole inside the file, and the footer must be there: the end of the file
// is not a footer.
//
// Byte layout (all numbers big-endian):
//
//   "PATCH" (IPS) or "IPS32" (IPS32)         signature
//   records:
//     offset: 3 bytes (IPS) or 4 bytes (IPS32)
//     length: 2 bytes, 1 to 65535, then `length` bytes to write
//     or length 0 (a run): count, 2 bytes; one byte written `count` times
//   "EOF" (IPS) or "EEOF" (IPS32)            footer
//   IPS only, optional: 3 bytes, the output's final size
//
// The footer's bytes are also a valid offset (0x454F46, 0x45454F46), so at a
// record boundary they are read as follows. They are the footer when the file
// ends right after them, or (IPS) when exactly the 3 bytes of a final size
// follow; with any other count after them they begin a record at that offset.
// That is the one reading under which such a file is whole: the footer
// reading would leave bytes after it that IPS does not allow, and a record
// followed by none or 3 bytes can have no footer after it. When the record
// reading ends in a cut, the patch is refused as a footer followed by stray
// bytes (TrailingData, at the first such footer); a record read that way that
// reaches past kMaxTargetSize is TooLarge.
//
// Decisions where the format leaves a choice: a run of count 0 writes
// nothing and grows nothing; a final size above the output's size extends it
// with 0x00 (below, it cuts the output); an IPS32 file has no final size, so
// any byte after its footer that does not read as a record is TrailingData.
// An output past kMaxTargetSize (only IPS32 offsets reach it) is TooLarge.
// `fits` says AlreadyApplied when applying would leave the image as it is
// (the final size the image's, every record's bytes below it already there),
// and None otherwise: growth and gaps are the format's own, so no image is
// too short or too long for a patch.
#ifndef OVP_FORMATS_IPS_IPS_H_
#define OVP_FORMATS_IPS_IPS_H_

#include <cstddef>

#include "formats/patch.h"

namespace ovp {

namespace ips {
inline constexpr char kIpsSignature[] = "PATCH";
inline constexpr char kIps32Signature[] = "IPS32";
inline constexpr std::size_t kSignatureSize = 5;
inline constexpr char kIpsFooter[] = "EOF";
inline constexpr char kIps32Footer[] = "EEOF";
inline constexpr std::size_t kIpsOffsetSize = 3, kIps32OffsetSize = 4;
inline constexpr std::size_t kLengthSize = 2;
inline constexpr std::size_t kRunSize = 3;        // count, value
inline constexpr std::size_t kFinalSizeSize = 3;  // IPS only
}  // namespace ips

extern const PatchFormat kIpsPatchFormat;
extern const PatchFormat kIps32PatchFormat;

}  // namespace ovp

#endif  // OVP_FORMATS_IPS_IPS_H_
