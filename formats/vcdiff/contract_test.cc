// VCDIFF's samples for the seam's contract check (tests/contract.h): patches
// xdelta3 wrote, kept with the tests.
#include "tests/contract.h"

namespace ovp::test {
namespace {

std::vector<ContractSample> samples() {
  std::vector<ContractSample> out;
  for (const char* name : {"v01_none", "v02_lzma"}) {
    const std::string dir = std::string(VCDIFF_VECTORS_DIR) + "/" + name;
    out.push_back({name, read_file(dir + "/patch.vcdiff"), read_file(dir + "/src")});
  }
  return out;
}

const bool registered = register_contract("VCDIFF", samples);

}  // namespace
}  // namespace ovp::test
