// The contract every format behind the seam keeps, checked over every
// registered format (tests/contract_test.cc). Each format's folder gives the
// small patches it is checked on, from formats/<name>/contract_test.cc:
//
//   const bool registered = ovp::test::register_contract("UPS", samples);
//
// where `samples` returns patches with the source each was made from; the
// check adds the images it holds them against (the target, another image,
// the source cut short, the source in the other layouts).
#ifndef OVP_TESTS_CONTRACT_H_
#define OVP_TESTS_CONTRACT_H_

#include <map>
#include <string>
#include <vector>

#include "tests/support.h"

namespace ovp::test {

struct ContractSample {
  std::string what;
  Bytes patch;
  Bytes source;
};
using ContractSamples = std::vector<ContractSample> (*)();

// Registers the samples of the format whose table's key is `key`.
bool register_contract(const char* key, ContractSamples samples);
const std::map<std::string, ContractSamples>& contract_samples();

}  // namespace ovp::test

#endif  // OVP_TESTS_CONTRACT_H_
