// PPF 1.0, 2.0 and 3.0: records of bytes written over a disc image at fixed
// offsets, with (2.0, 3.0) a copy of 1024 bytes of the image it was made for
// and (3.0) the bytes each record replaces.
//
// Constraints. The records are applied in file order, each overwriting what
// stands at its offset. The patch names its image only where it carries the
// validation block (always in 2.0, in 3.0 when Blockcheck is 1): 1024 bytes
// of the original from 0x9320 (from 0x80A0 for a 3.0 GI image); 2.0 also
// records the original's size. 3.0 with Undo data carries, after each
// record's new bytes, as many bytes of what stood there before. A FILE_ID.DIZ
// block (2.0, 3.0) may end the file: it is found from the end of the file,
// never by a scan, because record data may hold its markers.
//
// Byte layout (all numbers little-endian):
//
//   0x00  "PPF10" | "PPF20" | "PPF30"         magic
//   0x05  encoding method: 0 (1.0), 1 (2.0), 2 (3.0)
//   0x06  description, 50 bytes
//   1.0:  records from 0x38
//   2.0:  0x38 u32 size of the original; 0x3C the validation block (1024);
//         records from 0x43C
//   3.0:  0x38 imagetype (0 BIN, 1 GI); 0x39 blockcheck (0, 1); 0x3A undo
//         (0, 1); 0x3B unused; 0x3C the validation block when blockcheck is
//         1; records from 0x43C, or from 0x3C without the block
//   record, 1.0 and 2.0: u32 offset, u8 count (1 to 255), count new bytes
//     1.0 only, count 0: two bytes, a value and how many times (1 to 255) it
//     is written
//   record, 3.0: u64 offset, u8 count (1 to 255), count new bytes, then with
//     undo count original bytes
//   FILE_ID.DIZ, 2.0 and 3.0, at the end: "@BEGIN_FILE_ID.DIZ", the text,
//     "@END_FILE_ID.DIZ", the text's length (2.0: u32; 3.0: u16, at most
//     3072)
//
// Decisions where the format leaves a choice, each the one that refuses what
// cannot be read for sure:
// - the encoding method must be the magic's (PPF20 with method 0 is
//   Malformed); 3.0's imagetype, blockcheck and undo flags must be 0 or 1;
//   its unused byte may hold anything;
// - count 0 is the fill form in 1.0 only; in 2.0 and 3.0 it is Malformed, as
//   is a fill of 0 bytes in 1.0;
// - a 3.0 offset of 2^63 or more is Malformed; a record reaching past
//   kMaxTargetSize is TooLarge (no image that large is held here; disc images
//   above it are refused too);
// - nothing grows the image: a record past the image's end is SourceTooShort,
//   and so is an image too short to hold the validation block;
// - 2.0's size and the DIZ lengths are little-endian, 2.0's length 4 bytes
//   wide; an end marker found where the other width would put it is
//   Unsupported, an end marker without its begin marker or with a 3.0 length
//   over 3072 Malformed; the text's length counts the text alone;
// - a record that fails to read where the bytes begin (or, cut, are the start
//   of) the begin marker is a cut FILE_ID.DIZ block (Truncated) in 2.0 and
//   3.0; in 1.0 a record that fails where the whole begin marker stands is
//   a block 1.0 does not have (TrailingData);
// - the description is the FILE_ID.DIZ text when there is one, else the
//   header's 50 bytes up to the first NUL; both trimmed of trailing spaces,
//   NULs and line ends;
// - against an image, in this order: its size (above kMaxTargetSize:
//   TooLarge), 2.0's size (SourceSize: the original's size is refused, not
//   warned about), every record inside the image (SourceTooShort), the
//   validation block, then the undo bytes, read in file order as each record
//   would meet them (an image whose bytes are not the undo bytes is
//   SourceMismatch). An image in which every record's new bytes already stand
//   is AlreadyApplied when it fails the block or the undo bytes, or when the
//   patch carries no undo bytes (a patch with no records is None); `apply`
//   refuses it so too, so `fits` and `apply` always agree.
// - a patch tells its image (identifies_source) by its block or by its undo
//   bytes; one with neither cannot, and the cartridge decides its layout.
#ifndef OVP_FORMATS_PPF_PPF_H_
#define OVP_FORMATS_PPF_PPF_H_

#include <cstddef>
#include <cstdint>

#include "formats/patch.h"

namespace ovp {

namespace ppf {
inline constexpr std::size_t kMagicSize = 5;
inline constexpr char kMagic1[] = "PPF10";
inline constexpr char kMagic2[] = "PPF20";
inline constexpr char kMagic3[] = "PPF30";
inline constexpr std::size_t kMethodAt = 5;
inline constexpr std::size_t kDescriptionAt = 6;
inline constexpr std::size_t kDescriptionSize = 50;
inline constexpr std::size_t kHeader1Size = 0x38;
// 2.0
inline constexpr std::size_t kSourceSizeAt = 0x38;
// 3.0
inline constexpr std::size_t kImageTypeAt = 0x38;
inline constexpr std::size_t kBlockCheckAt = 0x39;
inline constexpr std::size_t kUndoAt = 0x3A;
inline constexpr std::size_t kHeader3ShortSize = 0x3C;  // without the block
// The validation block (2.0 always, 3.0 with blockcheck).
inline constexpr std::size_t kBlockAt = 0x3C;
inline constexpr std::size_t kBlockSize = 1024;
inline constexpr std::size_t kHeaderWithBlockSize = kBlockAt + kBlockSize;  // 0x43C
inline constexpr std::uint64_t kBlockImageAt = 0x9320;    // BIN
inline constexpr std::uint64_t kBlockImageAtGi = 0x80A0;  // 3.0 GI
inline constexpr std::uint64_t kMaxOffset3 = (std::uint64_t{1} << 63) - 1;
// FILE_ID.DIZ
inline constexpr char kDizBegin[] = "@BEGIN_FILE_ID.DIZ";
inline constexpr char kDizEnd[] = "@END_FILE_ID.DIZ";
inline constexpr std::size_t kDizBeginSize = 18, kDizEndSize = 16;
inline constexpr std::size_t kDizLengthSize2 = 4, kDizLengthSize3 = 2;
inline constexpr std::size_t kMaxDizSize3 = 3072;
}  // namespace ppf

extern const PatchFormat kPpfPatchFormat;

}  // namespace ovp

#endif  // OVP_FORMATS_PPF_PPF_H_
