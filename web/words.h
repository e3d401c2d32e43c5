// Every phrase the page shows of its own, and how it shows a value: the
// reasons in words are OVPINFO's, so that the page and the command line tell
// a user the same thing. The lines OVPFIX prints come from the programs.
#ifndef OVP_WEB_WORDS_H_
#define OVP_WEB_WORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "format/boot.h"
#include "format/layout.h"

namespace ovp::web {

namespace words {

// Reasons a patch does not fit, or does, with what to do.
inline constexpr char kSwapped[] = "this file is a cartridge image, not a patch: were the two swapped?";
inline constexpr char kImageIsPatch[] = "this file is a patch, not a cartridge image: were the two swapped?";
inline constexpr char kNotAPatch[] = "this file is not an OVP patch: it does not begin with OVP10";
inline constexpr char kUnknownType[] =
    "patch type %u, which this program does not know: a patch of another or a newer program";
inline constexpr char kUnknownMethod[] =
    "encoding method %u, which this program does not know: a patch of another or a newer program";
inline constexpr char kCut[] = "damaged or cut download: fetch it again";
inline constexpr char kCutInFront[] = " (it ends at byte %lld, inside the %s)";
inline constexpr char kCutInRecord[] = " (it ends inside the record at byte %lld)";
inline constexpr char kCrcDiffers[] = " (its CRC does not match its bytes)";
inline constexpr char kFarOffset[] =
    "the record at byte %lld names image offset 0x%08X, 2 GiB or more: a malformed patch";
inline constexpr char kHugeTarget[] = "its target size 0x%08X is 2 GiB or more: a malformed patch";
inline constexpr char kLayout[] = "your image is %s; this patch is for %s: convert it first";
inline constexpr char kNoLayout[] =
    "your image begins %s, none of the three layouts: this patch is for %s; is it a cartridge image?";
inline constexpr char kShortImage[] = "your image is %lld bytes, too short for a cartridge image";
inline constexpr char kOtherGame[] =
    "cartridge ID: the patch expects %s, the image holds %s: a patch for another game";
inline constexpr char kOtherCountry[] =
    "country: the patch expects %s, the image holds %s: a patch for another country's release "
    "(OVPFIX -f goes on over it)";
inline constexpr char kOtherChecksum[] =
    "checksum: the patch expects %s, the image holds %s: another release or an image changed since";
inline constexpr char kAlreadyHolds[] = "this image already holds this patch";
inline constexpr char kAppliesNothing[] = "this image already holds this patch: applying it changes nothing";
inline constexpr char kApplies[] = "OVPFIX applies this patch to this image";
inline constexpr char kResult[] = "; the patched image's boot checksum: %s";
inline constexpr char kStaleHint[] = ": it starts in emulators, not on a console";
inline constexpr char kAnyLayout[] = "either layout";

// The conversion the page offers, and what it did.
inline constexpr char kConvertOffer[] = "Convert to %s and patch";
inline constexpr char kConvertNote[] =
    "your image is %s: it is converted to %s, patched, and offered back as %s";
inline constexpr char kConvertedOriginal[] =
    "The original image is %s: it is converted to %s first, as patches are made from BigEndian or "
    "PairSwapped images.";
inline constexpr char kConvertedModified[] =
    "The modified image is %s: it is converted to %s, the original's layout, first.";
inline constexpr char kFixOffer[] = "Correct the boot checksum before making the patch";
inline constexpr char kFixNote[] =
    "the modified image's boot checksum is %s%s; ticked, the patch carries the corrected words %s";
inline constexpr char kFixed[] = "The modified image's boot checksum was corrected to %s before the patch was made.";
inline constexpr char kFixNotDone[] = "The modified image's boot checksum was left as it is.";

// The preview's table.
inline constexpr char kMissing[] = "missing";
inline constexpr char kNoDescription[] = "(none)";
inline constexpr char kNotALayout[] = "none of the three layouts (%s)";
inline constexpr char kConvertedFrom[] = "%s, converted from %s";
inline constexpr char kBytes[] = "%s bytes";
inline constexpr char kSameSize[] = "same size";
inline constexpr char kGrows[] = "grows";
inline constexpr char kShrinks[] = "shrinks";

// The facts of one side.
inline constexpr char kIntegrityLabel[] = "Integrity";
inline constexpr char kImageLabel[] = "Your image";
inline constexpr char kImageFacts[] = "%s · media %s · release %u";
inline constexpr char kNoName[] = "(no name)";
inline constexpr char kBootLabel[] = "Boot checksum";
inline constexpr char kResultLabel[] = "After patching";

// Integrity of the whole patch.
inline constexpr char kIntegrityNone[] = "no CRC";
inline constexpr char kIntegrityMatches[] = "CRC matches";
inline constexpr char kIntegrityDiffers[] = "CRC does not match";

}  // namespace words

// printf into a string.
std::string format(const char* pattern, ...);

// "80 37 12 40"; eight bytes (a checksum) as two words, "49FC601D 8816C57B".
std::string show_hex(const std::uint8_t* bytes, std::size_t size);
// "\"AB\" (41 42)": characters, bytes outside printable ASCII as '?', then
// their hex.
std::string show_chars(const std::uint8_t* bytes, std::size_t size);
// A byte of the header as its character and hex value: "Q (0x51)", "? (0x00)".
std::string show_code(std::uint8_t code);
// "E (North America)", or "Q (0x51)" for a code that names no region.
std::string show_country(std::uint8_t code);
// A count with its thousands grouped: "8,392,704".
std::string show_count(std::int64_t count);
// A media type byte: "N (cartridge)", or its character and hex value.
std::string show_media(std::uint8_t code);
// "49FC601D 8816C57B".
std::string show_words(const BootChecksum& words);
// "PairSwapped (.v64)".
std::string show_layout(ImageLayout layout);
// The layout a patch's image_format byte names, or "either layout (n)".
std::string show_patch_layout(std::uint8_t image_format);
// "valid (6102)", "stale: the header holds X, the boot code needs Y", ...
std::string show_boot_verdict(const BootVerdict& verdict);
// The text of a BootStatus: "valid", "stale", "matches", "unknown".
const char* boot_status_name(BootStatus status);

}  // namespace ovp::web

#endif  // OVP_WEB_WORDS_H_
