// Every line that OVPFIX prints. The verdicts of the front's check and the
// faults of the record pass are the format's (formats/ovp/front.h and
// formats/ovp/messages.h).
#ifndef OVP_PROGRAMS_OVPFIX_MESSAGES_H_
#define OVP_PROGRAMS_OVPFIX_MESSAGES_H_

#include "common/program.h"
#include "formats/ovp/front.h"
#include "formats/ovp/messages.h"

namespace ovp::applier::msg {

inline constexpr char kUsage[] =
    "OVPFIX <options>\n"
    " -1 <Filename>      : File 1 / Original File\n"
    " -2 <Filename>      : File 2 / OVP File\n"
    " -f                 : Force Patching Over Incorrect Image\n"
    " -q                 : Quiet Mode\n";
inline constexpr ProgramText kProgram = {"OVPFIX", "Applies patches to Nintendo 64 cartridge images\n", kUsage};

inline constexpr char kDescription[] = "Description : %s\n";
using front_text::kIncorrectImage;
using front_text::kNotAPatch;
using front_text::kNotSameImage;
using front_text::kPatchTruncated;
using front_text::kWrongCountry;
using front_text::kWrongEncoding;
using front_text::kWrongFormat;
using front_text::kWrongPatchType;
using pass_text::kPatchCorrupt;
using pass_text::kReadFailed;
using pass_text::kSeekFailed;
using pass_text::kTruncateFailed;
using pass_text::kWriteFailed;

}  // namespace ovp::applier::msg

#endif  // OVP_PROGRAMS_OVPFIX_MESSAGES_H_
