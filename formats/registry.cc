// The patch formats read here, in the order in which they bid for a file:
// one line a format, its table defined in its own folder.
#include "formats/patch.h"

namespace ovp {

extern const PatchFormat kOvpPatchFormat;     // formats/ovp/
extern const PatchFormat kVcdiffPatchFormat;  // formats/vcdiff/

extern const PatchFormat* const kPatchFormats[] = {
    &kOvpPatchFormat,
    &kVcdiffPatchFormat,
};
extern const std::size_t kPatchFormatCount = sizeof kPatchFormats / sizeof kPatchFormats[0];

}  // namespace ovp
