// Every line that OVPFIX prints of its own.
#ifndef OVP_APPLIER_MESSAGES_H_
#define OVP_APPLIER_MESSAGES_H_

namespace ovp::applier::msg {

// Keeps the program's output text in one place, each message with its own line end. Most are plain
// text, printed through "%s" or handed to fail(), while kUnknownOption and kDescription are printf
// formats that take one argument each.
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
inline constexpr char kNotAPatch[] = "Not a Valid Patch File\n";
inline constexpr char kWrongPatchType[] = "Unable to Process Patch File\n";
inline constexpr char kWrongEncoding[] = "Unknown or New Encoding Method\n";
inline constexpr char kWrongFormat[] = "Image is in the wrong format\n";
inline constexpr char kNotSameImage[] = "Not the Same Image\n";
// Printed even under -q, and also when -f lets the run go on.
inline constexpr char kWrongCountry[] = "Wrong Country\n";
inline constexpr char kIncorrectImage[] = "Incorrect Image\n";
inline constexpr char kPatchTruncated[] = "Patch File is Truncated\n";
inline constexpr char kPatchCorrupt[] = "Patch File is Corrupt\n";
inline constexpr char kReadFailed[] = "Read Failed\n";
// Also reported for a TargetSize that reads as negative, before any cut is tried.
inline constexpr char kTruncateFailed[] = "Trunacte Failed\n";
// Reported for a record offset that reads as negative, without a seek having been tried.
inline constexpr char kSeekFailed[] = "Seek Failed\n";
inline constexpr char kWriteFailed[] = "Write Failed\n";

}  // namespace ovp::applier::msg

#endif  // OVP_APPLIER_MESSAGES_H_
