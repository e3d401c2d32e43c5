// OVP's samples for the seam's contract check (tests/contract.h).
#include "tests/contract.h"

namespace ovp::test {
namespace {

std::vector<ContractSample> samples() {
  const Bytes image = make_image(4096);
  return {{"two records", two_record_patch(image), image}};
}

const bool registered = register_contract("OVP", samples);

}  // namespace
}  // namespace ovp::test
