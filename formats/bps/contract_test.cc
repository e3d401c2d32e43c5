// BPS's samples for the seam's contract check (tests/contract.h), made by
// the format's own writer.
#include "formats/bps/writer.h"
#include "tests/contract.h"

namespace ovp::test {
namespace {

std::vector<ContractSample> samples() {
  const Bytes source = make_image(4096);
  Bytes changed = source;
  for (std::size_t i = 200; i < 260; ++i) changed[i] ^= 0xFF;
  Bytes grown = changed;
  grown.resize(4500, 0x42);
  auto bps = [&](const Bytes& target) {
    return bps::write_bps(ovp::Bytes{source.data(), source.size()}, ovp::Bytes{target.data(), target.size()}, "");
  };
  return {{"bytes changed", bps(changed), source}, {"grown", bps(grown), source}};
}

const bool registered = register_contract("BPS", samples);

}  // namespace
}  // namespace ovp::test
