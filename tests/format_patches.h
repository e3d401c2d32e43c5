// Patches of the formats other than OVP, made in the tests: UPS and IPS
// built by hand from the formats' definitions, xdelta patches by the
// installed xdelta3 (BPS patches come from the library's writer).
#ifndef OVP_TESTS_FORMAT_PATCHES_H_
#define OVP_TESTS_FORMAT_PATCHES_H_

#include <string>
#include <vector>

#include "tests/support.h"

namespace ovp::test {

// The installed xdelta3, found on PATH (Debian's package, installed by .ci/run); "" when there is none.
std::string xdelta3_path();

// UPS by its definition: the sizes, hunks of XOR bytes (a skip, the bytes, a
// 00 that stands for one position), the two CRC-32s and the patch's own.
Bytes ups_patch(const Bytes& a, const Bytes& b);

// IPS (or IPS32) by its definition: one record of sixteen bytes A0..AF at
// 0x200 (big-endian offset, 2-byte length, the bytes), one run of eight 0x5A
// at 0x300, the footer; and what it makes of `image`.
Bytes ips_patch(bool wide);
Bytes ips_applied(const Bytes& image);

// The xdelta patch from `source` to `target`, by xdelta3 with `options`.
Bytes vcdiff_patch(const Bytes& source, const Bytes& target, std::vector<std::string> options = {});

}  // namespace ovp::test

#endif  // OVP_TESTS_FORMAT_PATCHES_H_
