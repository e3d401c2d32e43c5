// Every line and phrase that OVPINFO prints of its own. The lines of OVPFIX
// that a verdict names are the format's (formats/ovp/front.h and
// formats/ovp/messages.h).
#ifndef OVP_PROGRAMS_OVPINFO_MESSAGES_H_
#define OVP_PROGRAMS_OVPINFO_MESSAGES_H_

#include "common/program.h"

namespace ovp::info::msg {

// The letters must agree with the option string in run.cc, "1:2:jqh". --help is not in that
// string: run accepts it only as the sole argument.
inline constexpr char kUsage[] =
    "OVPINFO <options>\n"
    " -1 <Filename>      : File 1 / Image File\n"
    " -2 <Filename>      : File 2 / Patch File\n"
    " -j                 : JSON Output\n"
    " -q                 : Verdict Line Only\n"
    " -h, --help         : This Help\n";
// Passed to ovp::parse_options and to print_usage, so the usage text has one source.
inline constexpr ProgramText kProgram = {"OVPINFO",
                                         "Tells whether a patch fits a Nintendo 64 cartridge image, and why\n", kUsage};

// The OVPPATCH command a verdict gives, after "convert it first" and after a
// patch of another format that applies.
inline constexpr char kConvertFirst[] = "convert it first";
// Takes, in this order, the image, the converted file, the image again and the patch, each already
// made a shell word by add_command. For roms/a.v64 and a BigEndian patch the converted file is
// roms/a.z64.
inline constexpr char kConvertCommand[] = " (OVPPATCH -1 %s -o %s converts it; OVPPATCH -1 %s -2 %s applies it in one go)";
// Takes the image, then the patch. It begins with a semicolon because add_command appends it to a
// finished reason.
inline constexpr char kApplyCommand[] = "; OVPPATCH -1 %s -2 %s applies it";

// Files that cannot be read.
inline constexpr char kCannotOpen[] = "cannot open %s: %s";
// file_error fills this pattern and kCannotOpen with the path and then the system's words, so both
// need exactly these two %s in this order.
inline constexpr char kCannotRead[] = "cannot read %s: %s";

// Reasons, in words, with what to do.
inline constexpr char kSwapped[] = "this file is a cartridge image, not a patch: were the two swapped?";
inline constexpr char kImageIsPatch[] = "this file is a patch, not a cartridge image: were the two swapped?";
inline constexpr char kNotAPatch[] = "this file is not an OVP patch: it does not begin with OVP10";
inline constexpr char kUnknownType[] = "patch type %u, which this program does not know: a patch of another or a newer program";
inline constexpr char kUnknownMethod[] =
    "encoding method %u, which this program does not know: a patch of another or a newer program";
inline constexpr char kCut[] = "damaged or cut download: fetch it again";
// This tail and the two below begin with a space, so they can follow another phrase directly.
inline constexpr char kCutInFront[] = " (it ends at byte %lld, inside the %s)";
inline constexpr char kCutInRecord[] = " (it ends inside the record at byte %lld)";
inline constexpr char kCrcDiffers[] = " (its CRC does not match its bytes)";
// Such an offset is negative as a signed 32-bit number, which is how count detects it. It is kept
// as unsigned for the %08X here: 0x80000000 is held as -2147483648 and printed as 80000000 again.
inline constexpr char kFarOffset[] =
    "the record at byte %lld names image offset 0x%08X, 2 GiB or more: a malformed patch";
inline constexpr char kHugeTarget[] = "its target size 0x%08X is 2 GiB or more: a malformed patch";
// This must end in the words of kConvertFirst, as must kLayoutEither. add_command compares the end
// of the reason with that phrase, and text added behind it would silently drop the suggested
// command.
inline constexpr char kLayout[] = "your image is %s; this patch is for %s: convert it first";
inline constexpr char kLayoutEither[] =
    "your image is %s; this patch is for BigEndian (.z64) or PairSwapped (.v64): convert it first";
inline constexpr char kNoLayout[] =
    "your image begins %s, none of the three layouts: this patch is for %s; is it a cartridge image?";
inline constexpr char kShortImage[] = "your image is %lld bytes, too short for a cartridge image";
inline constexpr char kOtherGame[] = "cartridge ID: the patch expects %s, the image holds %s: a patch for another game";
// The two literals join into one, so the space that ends the first is needed before the bracket.
inline constexpr char kOtherCountry[] =
    "country: the patch expects %s, the image holds %s: a patch for another country's release "
    "(OVPFIX -f goes on over it)";
inline constexpr char kOtherChecksum[] =
    "checksum: the patch expects %s, the image holds %s: another release or an image changed since";
inline constexpr char kAlreadyHolds[] = "this image already holds this patch";
inline constexpr char kAppliesNothing[] = "this image already holds this patch: applying it changes nothing";
inline constexpr char kApplies[] = "OVPFIX applies this patch to this image";
inline constexpr char kResult[] = "; the patched image's boot checksum: %s";
// Begins with a colon, to continue a line already begun.
inline constexpr char kStaleHint[] = ": it starts in emulators, not on a console";
inline constexpr char kPatchWhole[] = "a whole patch, for a %s image";
inline constexpr char kImageRead[] = "a %s cartridge image";
inline constexpr char kNoImage[] =
    "its first bytes %s are none of the three layouts: not a cartridge image, or a damaged one";

// Files of other kinds, told by their first bytes.
inline constexpr char kUnreadPatch[] = "a %s patch: this version does not read it";
inline constexpr char kArchive[] = "a %s archive, not a patch: take the patch out of it first";
// The limit is given in whole MiB: examine shifts its byte count right by 20 bits before passing
// it. Both numbers are cast to long long there to suit %lld.
inline constexpr char kFileTooLarge[] = "%s is %lld bytes, more than the %lld MiB this program reads";

// Patches of the other formats are put into words by the one verdict's
// library (programs/words/verdict_words.h).

// The report's words.
inline constexpr char kVerdict[] = "verdict: ";
inline constexpr char kIntegrityNone[] = "no CRC";
inline constexpr char kIntegrityMatches[] = "CRC matches";
inline constexpr char kIntegrityDiffers[] = "CRC does not match";
// Empty on purpose as a word for agreement; the JSON report has its own words and writes "same"
// there.
inline constexpr char kSame[] = "";
inline constexpr char kDiffers[] = "differs";
inline constexpr char kMissing[] = "missing";
// show_patch_layout puts the image format's number in brackets behind this.
inline constexpr char kAnyLayout[] = "either layout";

}  // namespace ovp::info::msg

#endif  // OVP_PROGRAMS_OVPINFO_MESSAGES_H_
