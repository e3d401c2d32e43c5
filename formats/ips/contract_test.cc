// IPS's and IPS32's samples for the seam's contract check (tests/contract.h).
#include "tests/contract.h"

namespace ovp::test {
namespace {

// The tail must carry the footer too, since only the signature is added.
Bytes with(const std::string& signature, Bytes tail) {
  Bytes out(signature.begin(), signature.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

std::vector<ContractSample> ips() {
  const Bytes image = make_image(4096);
  // The first patch writes abc at 100, then, as length 0 marks a run, eight Z at 0x000100 = 256.
  // The second rewrites the image's own bytes, so fits_as gives AlreadyApplied.
  return {
      {"a record and a run", with("PATCH", {0, 0, 100, 0, 3, 'a', 'b', 'c', 0, 1, 0, 0, 0, 0, 8, 'Z', 'E', 'O', 'F'}),
       image},
      {"a record of the bytes already there", with("PATCH", {0, 0, 100, 0, 2, image[100], image[101], 'E', 'O', 'F'}),
       image},
      {"a run of length 0", with("PATCH", {0, 0, 100, 0, 0, 0, 0, 'Z', 'E', 'O', 'F'}), image},
  };
}

std::vector<ContractSample> ips32() {
  const Bytes image = make_image(4096);
  return {{"a record", with("IPS32", {0, 0, 0, 100, 0, 3, 'a', 'b', 'c', 'E', 'E', 'O', 'F'}), image}};
}

// Initializing this constant makes the calls; if the first returns false, IPS32 is not registered.
const bool registered = register_contract("IPS", ips) && register_contract("IPS32", ips32);

}  // namespace
}  // namespace ovp::test
