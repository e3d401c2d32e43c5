// The one verdict on a patch, alone or against an image, over every format
// behind the seam (formats/patch.h).
//
// It is decided here, once, as a value: a kind and its parameters. Nothing
// here prints: OVPINFO and OVPPATCH put it into English through one library
// (programs/words/verdict_words.h), the page through its catalogues
// (web/site/module.js maps each kind to a key of web/site/lang/*.js), each
// from the same value. The rule for "-f" / "Patch anyway" is here too
// (`waivable`, `keeps_result`).
//
// Contract:
//  - judge_alone(facts, patch): a patch given alone. Whole* only when the
//    patch reads whole: `read` found no problem and neither did the format's
//    whole check (check_whole, run here unless the facts say it ran), so that
//    every part was read as its format requires.
//  - judge(facts, patch, image, result): the patch held against the image.
//    Runs no whole check: the apply finds the same problems. Reads only;
//    `result`, when given, receives the patched image in the image's own
//    layout whenever the verdict has one (has_result), else is left empty.
//    Whole or nothing holds: a result is given only when the format's apply
//    returned None.
//  - status(v) is the exit status of every program: 0 only for a green
//    verdict (Whole, WholePieces, WholeUnchecked, Applies).
//  - A patch that cannot tell its image (tells_its_image false: IPS, PPF
//    without its block)
//    on an image that is not BigEndian: the patch is tried on the image as
//    it stands and on its BigEndian form, and the one whose result's boot
//    checksum holds is taken; an unknown boot code, both or neither: the
//    BigEndian form, with kWarnLayoutUnsure (and, for neither, the kind
//    HeaderContradicts: never green). Such formats write at offsets, so the
//    trial is made on the first kBootChecksumEnd bytes of each form, and
//    the whole patch applied once, in the form chosen.
#ifndef OVP_FORMATS_VERDICT_H_
#define OVP_FORMATS_VERDICT_H_

#include <cstdint>
#include <vector>

#include "cartridge/boot.h"
#include "cartridge/layout.h"
#include "formats/patch.h"

namespace ovp {

enum class VerdictKind {
  // The patch alone.
  Whole,           // reads whole; it names its source (source_size, source_crc)
  WholePieces,     // reads whole; `pieces` pieces, each with its checksum when pieces_checked
  WholeUnchecked,  // reads whole as far as its pieces tell; it carries no checksum
  // The patch's own problems (alone or with an image): `problem`.
  Damaged,         // Truncated, Malformed, PatchChecksum, TrailingData: fetch it again
  TooLarge,        // it claims a size over the format's limit
  Unsupported,     // a feature this version does not read
  // Against an image.
  Applies,             // result_size, result_crc, result_boot; warnings
  AlreadyHolds,        // applying it changes nothing (the image is its target)
  HoldsReversible,     // the image is its target; applied, it gives back the original
  OtherLayout,         // it is for the `layout` form of the image: convert first
  OtherLayoutHolds,    // the `layout` form of the image already holds it
  OtherImage,          // the image is not its source (source_size/crc against image_size/crc)
  DamagedOrOtherImage, // a piece's checksum fails: a damaged patch, or another image
  ImageTooShort,       // it reads past the image's end
  TargetMismatch,      // the result is not the target it records
  ShortResult,         // result shorter than the image, or its boot checksum fails,
                       // and the format records no whole size: a cut patch cannot be told
  HeaderContradicts,   // cannot tell its image; in neither layout the result's boot checksum holds
};

// Warnings that go with a kind, as bits.
inline constexpr unsigned kWarnNoImageCheck = 1;  // the format cannot tell its image
inline constexpr unsigned kWarnLayoutUnsure = 2;  // it cannot tell the layout: BigEndian taken

struct PatchVerdict {
  VerdictKind kind = VerdictKind::Damaged;
  const PatchFormat* format = nullptr;
  Problem problem;  // the patch's, the trial's or the apply's reason, and where
  std::uint32_t crc_held = 0;  // PatchChecksum: the patch's CRC-32 as it holds it
  std::uint32_t crc_made = 0;  // and as its bytes give it
  // OtherLayout, OtherLayoutHolds: the form named. Applies, AlreadyHolds,
  // ShortResult, HeaderContradicts: the layout the patch was applied in (None:
  // the image as it stands).
  ImageLayout layout = ImageLayout::None;
  ImageLayout image_layout = ImageLayout::None;  // the image's, as its first bytes tell
  std::uint64_t pieces = 0;
  bool pieces_checked = false;  // WholePieces: every piece carries its checksum
  bool has_source = false;      // the patch records its source's size and CRC-32
  std::uint64_t source_size = 0;
  std::uint32_t source_crc = 0;
  std::uint64_t image_size = 0;
  bool has_image_crc = false;   // taken where the verdict needs it (OtherImage, a reversible patch)
  std::uint32_t image_crc = 0;
  // A result was made: Applies, HoldsReversible, ShortResult,
  // HeaderContradicts, and OtherLayout (made in the form named, given back in
  // the image's own layout, for a front end that offers the conversion).
  bool has_result = false;
  std::uint64_t result_size = 0;
  std::uint32_t result_crc = 0;
  BootStatus result_boot = BootStatus::Unknown;  // the result's boot checksum
  bool boot_fails = false;  // ShortResult: the image's boot checksum held, the result's does not
  unsigned warnings = 0;
};

// A patch given alone, checked whole (check_whole) unless its facts were.
PatchVerdict judge_alone(const PatchFacts& facts, Bytes patch);

// The patch (read into `facts`) against `image`. `result`, when not null,
// receives the patched image in the image's own layout when has_result.
PatchVerdict judge(const PatchFacts& facts, Bytes patch, Bytes image, std::vector<std::uint8_t>* result);

// 0 for a green verdict, 1 for any other.
int status(const PatchVerdict& v);

// Whether "-f" (OVPPATCH) and "Patch anyway" (the page) go past it: a result
// was made and only its fit is in doubt (HoldsReversible, ShortResult,
// HeaderContradicts).
bool waivable(const PatchVerdict& v);

// Whether a front end keeps the result: a green verdict, one that converts
// (OtherLayout, when the user asked for the conversion), or one waived
// with `force`.
bool keeps_result(const PatchVerdict& v, bool convert, bool force);

// The kind's stable name, for JSON and the catalogues' keys: "otherImage".
const char* verdict_kind_name(VerdictKind kind);

}  // namespace ovp

#endif  // OVP_FORMATS_VERDICT_H_
