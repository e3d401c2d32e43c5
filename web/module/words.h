// Every phrase the page shows of its own, and how it shows a value. The
// reasons in words, and most values, are shown as OVPINFO shows them, by
// OVPINFO's own code (programs/ovpinfo/), so that the page and the command line tell a
// user the same thing; the lines OVPFIX prints come from the programs.
#ifndef OVP_WEB_WORDS_H_
#define OVP_WEB_WORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "cartridge/boot.h"
#include "cartridge/layout.h"
#include "programs/ovpinfo/info.h"

namespace ovp::web {

namespace words {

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

}  // namespace words

using info::format;

// As OVPINFO shows them: "80 37 12 40" (a checksum as two words), "\"AB\" (41
// 42)", "E (North America)", "49FC601D 8816C57B", "PairSwapped (.v64)", a
// patch's image_format byte, "valid (6102)" or "stale: ...".
using info::show_boot_verdict;
using info::show_chars;
using info::show_country;
using info::show_hex;
using info::show_layout;
using info::show_patch_layout;
using info::show_words;

// A byte of the header as its character and hex value: "Q (0x51)", "? (0x00)".
std::string show_code(std::uint8_t code);
// A media type byte: "N (cartridge)", or its character and hex value.
std::string show_media(std::uint8_t code);
// A count with its thousands grouped: "8,392,704".
std::string show_count(std::int64_t count);

}  // namespace ovp::web

#endif  // OVP_WEB_WORDS_H_
