// The lines OVPFIX prints for the faults of the record pass, beside the
// verdicts of the front's check (formats/ovp/front.h), for every program that
// names them (OVPFIX says them; OVPINFO names the one OVPFIX would say).
#ifndef OVP_FORMATS_OVP_MESSAGES_H_
#define OVP_FORMATS_OVP_MESSAGES_H_

namespace ovp::pass_text {

inline constexpr char kPatchCorrupt[] = "Patch File is Corrupt\n";
inline constexpr char kReadFailed[] = "Read Failed\n";
inline constexpr char kTruncateFailed[] = "Trunacte Failed\n";
inline constexpr char kSeekFailed[] = "Seek Failed\n";
inline constexpr char kWriteFailed[] = "Write Failed\n";

}  // namespace ovp::pass_text

#endif  // OVP_FORMATS_OVP_MESSAGES_H_
