// Every line that OVPMAKE prints of its own.
#ifndef OVP_PROGRAMS_OVPMAKE_MESSAGES_H_
#define OVP_PROGRAMS_OVPMAKE_MESSAGES_H_

#include "common/program.h"

namespace ovp::creator::msg {

inline constexpr char kUsage[] =
    "OVPMAKE <options>\n"
    " -1 <Filename>      : File 1 / Original File\n"
    " -2 <Filename>      : File 2 / Modified File\n"
    " -o <Filename>      : Output File / OVP File\n"
    " -d \"<Image Title>\" : Description\n"
    " -q                 : Quiet Mode\n";
inline constexpr ProgramText kProgram = {"OVPMAKE", "Makes patches for Nintendo 64 cartridge images\n", kUsage};

// The %s takes the path as the command line gave it. It is printed through say(), so -q silences
// it while the run still ends with status 1.
inline constexpr char kInvalidImage[] = "%s is an Invalid Image\n";
inline constexpr char kTooLarge[] = "%s is too Large\n";
inline constexpr char kOutputIsInput[] = "Output File is an Input File\n";
inline constexpr char kWritingHeaders[] = "Writing Headers...";
// Starts with "Done" because kWritingHeaders leaves its line open; kDone closes this one in the
// same way.
inline constexpr char kFindingChanges[] = "Done\nFinding Changes...";
inline constexpr char kDone[] = "Done\n";
inline constexpr char kNoChanges[] = "No Changes Found\n";
// Goes out through fail(), which does not look at -q, so a quiet run still reports it.
inline constexpr char kWriteFailed[] = "Write Failed\n";
inline constexpr char kReadFailed[] = "Read Failed\n";

}  // namespace ovp::creator::msg

#endif  // OVP_PROGRAMS_OVPMAKE_MESSAGES_H_
