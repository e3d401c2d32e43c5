// BPS: a patch of copies and literals that names its source by size and CRC-32.
//
// Constraints. The source and target sizes are exact: an image of any other
// size is not the source. The actions rebuild the target from the front,
// each appending at least one byte; together they give exactly the target's
// size, and they end exactly where the 12-byte footer begins. Three cursors
// start at 0: the output position (up by one per byte written), the source
// cursor (moved only by SourceCopy) and the target cursor (moved only by
// TargetCopy). A copy first moves its cursor by a signed offset, relative to
// where the previous copy of its kind ended, then copies byte by byte:
//
//   SourceRead   source[output .. output + length) : within the source
//   TargetRead   `length` literal bytes from the patch
//   SourceCopy   source[cursor .. cursor + length) : within the source
//   TargetCopy   output[cursor ..], one byte at a time: the cursor starts
//                before the output position, so it may repeat what this same
//                action writes (a run, a pattern)
//
// Byte layout (vnum: formats/bps/number.h; u32le: least significant first):
//
//   "BPS1"                     signature
//   vnum source size, vnum target size, vnum metadata size
//   metadata                   free bytes (XML by convention), the description
//   actions, until 12 bytes remain:
//     vnum d                   action d & 3, length (d >> 2) + 1
//     TargetRead:              the `length` literal bytes
//     SourceCopy, TargetCopy:  vnum v, the offset: v >> 1, negative when v & 1
//   u32le source CRC-32, u32le target CRC-32
//   u32le patch CRC-32         of every byte before it
//
// Here, reading a patch checks its own CRC first (any cut or damaged byte
// gives PatchChecksum), then every field and every action against the sizes,
// so that `apply` never meets a malformed action. Sizes above kMaxTargetSize
// are refused (TooLarge), the source's too: it is an image held in memory.
// An image is the source by its size and CRC-32, and already the target when
// it has the target's size and CRC-32 (and is not the source).
#ifndef OVP_FORMATS_BPS_BPS_H_
#define OVP_FORMATS_BPS_BPS_H_

#include <cstddef>

#include "formats/bps/framing.h"
#include "formats/patch.h"

namespace ovp {

namespace bps {
inline constexpr char kSignature[] = "BPS1";
using framing::kFooterSize;
using framing::kSignatureSize;
inline constexpr std::size_t kMinSize = kSignatureSize + 3 + kFooterSize;  // three 1-byte numbers

enum Action { SourceRead = 0, TargetRead = 1, SourceCopy = 2, TargetCopy = 3 };
}  // namespace bps

extern const PatchFormat kBpsPatchFormat;

}  // namespace ovp

#endif  // OVP_FORMATS_BPS_BPS_H_
