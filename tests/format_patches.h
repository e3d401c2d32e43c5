// Patches of the formats other than OVP, made in the tests: IPS built by
// hand from its definition, xdelta patches by the installed xdelta3 (UPS
// patches come from patch_bytes.h's writer, BPS patches from the library's).
#ifndef OVP_TESTS_FORMAT_PATCHES_H_
#define OVP_TESTS_FORMAT_PATCHES_H_

#include <string>
#include <vector>

#include "tests/patch_bytes.h"
#include "tests/support.h"

namespace ovp::test {

// IPS (or IPS32) by its definition: one record of sixteen bytes A0..AF at
// 0x200 (big-endian offset, 2-byte length, the bytes), one run of eight 0x5A
// at 0x300, the footer; and what it makes of `image`.
Bytes ips_patch(bool wide);
Bytes ips_applied(const Bytes& image);

// The xdelta patch from `source` to `target`, by xdelta3 with `options`.
Bytes vcdiff_patch(const Bytes& source, const Bytes& target, std::vector<std::string> options = {});

}  // namespace ovp::test

#endif  // OVP_TESTS_FORMAT_PATCHES_H_
