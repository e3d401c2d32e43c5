// OVP behind the seam (formats/patch.h).
#include <cstring>

#include "formats/ovp/ovp_format.h"
#include "formats/patch.h"

namespace ovp {

namespace {

bool bid(Bytes first) {
  return first.size >= kSignatureSize && std::memcmp(first.data, kSignature, kSignatureSize) == 0;
}

// Not yet read through the seam: OVPINFO and the page still read OVP their own way.
PatchFacts read(Bytes) {
  PatchFacts facts;
  facts.problem.reason = Reason::Unsupported;
  return facts;
}

Problem fits(const PatchFacts&, Bytes, Bytes) { return Problem{Reason::Unsupported, 0}; }

Problem apply(const PatchFacts&, Bytes, Bytes, std::vector<std::uint8_t>& target) {
  target.clear();
  return Problem{Reason::Unsupported, 0};
}

}  // namespace

extern const PatchFormat kOvpPatchFormat = {Format::Ovp, "OVP", bid, read, fits, apply};

}  // namespace ovp
