// UPS: a patch of XOR differences that works both ways, naming both files by
// size and CRC-32.
//
// Constraints. The patch records file A (the source) and file B (the target)
// by exact size and CRC-32. Its hunks hold A[i] XOR B[i] at the positions
// where the two differ, a missing byte past the end of the shorter file
// counting as 0x00, so the same hunks turn A into B and B into A. A pointer
// starts at 0; each hunk moves it by its skip, then covers one position per
// XOR byte (never 0) and one more for the 0x00 that ends the hunk. After a
// skip the pointer stands at most at the larger size, no XOR byte lies at or
// past it, and the ending 0x00 may stand one past it. The hunks end exactly
// where the 12-byte footer begins.
//
// Byte layout (vnum: formats/bps/number.h, as BPS; u32le: least significant
// byte first):
//
//   "UPS1"                      signature
//   vnum size of A, vnum size of B
//   hunks, until 12 bytes remain:
//     vnum skip, XOR bytes (1 to 255), 00
//   u32le CRC-32 of A, u32le CRC-32 of B
//   u32le patch CRC-32          of every byte before it
//
// Here, reading checks the patch's own CRC first (a cut or damaged file gives
// PatchChecksum), then the sizes (above kMaxTargetSize: TooLarge) and every
// hunk. The direction is the image's: an image with A's size and CRC is
// patched forward into B, and one with B's size and CRC backward into A; A is
// tried first, so when A and B are the same file the result is too. `fits`
// therefore says None for either side, never AlreadyApplied; a caller that
// needs to name the direction holds the image's size and CRC-32 against the
// facts' target_size and target_crc (reversible is true for UPS). The output
// starts as the image's bytes up to the other side's size, then zeros; XOR
// bytes past the output's size are skipped; the result must have the other
// side's CRC (TargetChecksum).
#ifndef OVP_FORMATS_UPS_UPS_H_
#define OVP_FORMATS_UPS_UPS_H_

#include <cstddef>

#include "formats/bps/framing.h"
#include "formats/patch.h"

namespace ovp {

namespace ups {
inline constexpr char kSignature[] = "UPS1";
using framing::kFooterSize;
using framing::kSignatureSize;
inline constexpr std::size_t kMinSize = kSignatureSize + 2 + kFooterSize;  // two 1-byte numbers
inline constexpr std::uint8_t kHunkEnd = 0x00;
}  // namespace ups

extern const PatchFormat kUpsPatchFormat;

}  // namespace ovp

#endif  // OVP_FORMATS_UPS_UPS_H_
