// UPS's samples for the seam's contract check (tests/contract.h), built by
// hand: a hunk of XOR bytes, the two CRCs, the patch CRC.
#include "tests/contract.h"
#include "tests/patch_bytes.h"

namespace ovp::test {
namespace {

std::vector<ContractSample> samples() {
  const Bytes source = make_image(4096);
  Bytes target = source;
  PatchBytes patch;
  put_text(patch, "UPS1");
  put_number(patch, source.size());
  put_number(patch, target.size());
  put_number(patch, 100);  // the hunk starts at byte 100
  for (std::size_t i = 0; i < 4; ++i) {
    target[100 + i] ^= static_cast<std::uint8_t>(0x11 * (i + 1));
    patch.push_back(static_cast<std::uint8_t>(0x11 * (i + 1)));
  }
  patch.push_back(0x00);
  put_footer(patch, crc_of(source), crc_of(target));
  return {{"one hunk", patch, source}};
}

const bool registered = register_contract("UPS", samples);

}  // namespace
}  // namespace ovp::test
