// The patch formats read here, in the order in which they bid for a file:
// one line a format, its table defined in its own folder.
#include "formats/patch.h"

namespace ovp {

extern const PatchFormat kOvpPatchFormat;     // formats/ovp/
extern const PatchFormat kBpsPatchFormat;     // formats/bps/
extern const PatchFormat kUpsPatchFormat;     // formats/ups/
extern const PatchFormat kIpsPatchFormat;     // formats/ips/
extern const PatchFormat kIps32PatchFormat;   // formats/ips/
extern const PatchFormat kVcdiffPatchFormat;  // formats/vcdiff/

extern const PatchFormat* const kPatchFormats[] = {
    &kOvpPatchFormat,
    &kBpsPatchFormat,
    &kUpsPatchFormat,
    &kIpsPatchFormat,
    &kIps32PatchFormat,
    &kVcdiffPatchFormat,
};
extern const std::size_t kPatchFormatCount = sizeof kPatchFormats / sizeof kPatchFormats[0];

}  // namespace ovp
