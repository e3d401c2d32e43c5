// PPF's samples for the seam's contract check (tests/contract.h), laid out by
// the tests' own writer: 1.0 (no block, a fill), 2.0 (its size and block),
// 3.0 with its block and with its undo bytes.
#include "formats/ppf/test_writer.h"
#include "tests/contract.h"

namespace ovp::test {
namespace {

using ppf_test::Patch;
using ppf_test::Record;

// The 1024 bytes 3.0 (image type 0) and 2.0 take from 0x9320.
ppf_test::Data block_of(const Bytes& image) {
  return ppf_test::Data(image.begin() + 0x9320, image.begin() + 0x9320 + 1024);
}

std::vector<ContractSample> samples() {
  const Bytes image = make_image(0x10000);
  Patch v1;
  v1.version = 1;
  v1.records = {Record{100, {'a', 'b', 'c'}, 0, 0, {}, -1}, Record{200, {}, 'Z', 8, {}, -1}};
  Patch v2;
  v2.version = 2;
  v2.source_size = static_cast<std::uint32_t>(image.size());
  v2.block = block_of(image);
  v2.records = {Record{0x40, {'O', 'K'}, 0, 0, {}, -1}};
  Patch v3_block;
  v3_block.block_check = 1;
  v3_block.block = block_of(image);
  v3_block.records = {Record{0x9400, {1, 2, 3, 4}, 0, 0, {}, -1}};
  Patch v3_undo;
  v3_undo.undo = 1;
  v3_undo.records = {Record{0x20, {'N', 'E', 'W'}, 0, 0, ppf_test::Data(image.begin() + 0x20, image.begin() + 0x23), -1}};
  return {
      {"1.0, a record and a fill", ppf_test::write(v1), image},
      {"2.0, its size and block", ppf_test::write(v2), image},
      {"3.0, its block", ppf_test::write(v3_block), image},
      {"3.0, its undo bytes", ppf_test::write(v3_undo), image},
  };
}

const bool registered = register_contract("PPF", samples);

}  // namespace
}  // namespace ovp::test
