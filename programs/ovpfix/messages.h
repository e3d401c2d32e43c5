// Every line that OVPFIX prints. The verdicts of the front's check are the
// format library's, beside the check (formats/ovp/front.h).
#ifndef OVP_PROGRAMS_OVPFIX_MESSAGES_H_
#define OVP_PROGRAMS_OVPFIX_MESSAGES_H_

#include "formats/ovp/front.h"

namespace ovp::applier::msg {

inline constexpr char kTitle[] = "\nOVPFIX v0.1 (BETA) Build 980709\n";
inline constexpr char kSubtitle[] = "Applies patches to Nintendo 64 cartridge images\n\n";
inline constexpr char kUsage[] =
    "OVPFIX <options>\n"
    " -1 <Filename>      : File 1 / Original File\n"
    " -2 <Filename>      : File 2 / OVP File\n"
    " -f                 : Force Patching Over Incorrect Image\n"
    " -q                 : Quiet Mode\n";

inline constexpr char kUnknownOption[] = "Unknown option %c\n";
inline constexpr char kDescription[] = "Description : %s\n";
using front_text::kIncorrectImage;
using front_text::kNotAPatch;
using front_text::kNotSameImage;
using front_text::kPatchTruncated;
using front_text::kWrongCountry;
using front_text::kWrongEncoding;
using front_text::kWrongFormat;
using front_text::kWrongPatchType;
inline constexpr char kPatchCorrupt[] = "Patch File is Corrupt\n";
inline constexpr char kReadFailed[] = "Read Failed\n";
inline constexpr char kTruncateFailed[] = "Trunacte Failed\n";
inline constexpr char kSeekFailed[] = "Seek Failed\n";
inline constexpr char kWriteFailed[] = "Write Failed\n";

}  // namespace ovp::applier::msg

#endif  // OVP_PROGRAMS_OVPFIX_MESSAGES_H_
