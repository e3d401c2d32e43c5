// Fuzz target: the BPS writer on a source and a target made from the input,
// its patch decoded by the tests' own decoder, which must give the target
// exactly with all three CRCs right, and by the project's reader behind the
// seam, which must read it whole and give the same target; the same input
// must give the same patch.
//
// Input: two bytes of source length (little-endian, cut to what there is),
// the source, then the target. A first length byte with its top bit set
// makes the target the source with the rest of the input spliced in at the
// position the second byte names, so that most targets share much with their
// source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/bps/writer.h"
#include "formats/patch.h"
#include "tests/bps_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Image = std::vector<std::uint8_t>;
  if (size < 2) return 0;
  const bool spliced = (data[0] & 0x80) != 0;
  const std::size_t claimed = static_cast<std::size_t>(data[0] & 0x7F) << 8 | data[1];
  const std::size_t source_size = claimed < size - 2 ? claimed : size - 2;
  const Image source(data + 2, data + 2 + source_size);
  const std::uint8_t* rest = data + 2 + source_size;
  const std::size_t rest_size = size - 2 - source_size;
  Image target;
  if (spliced) {
    const std::size_t at = source.empty() ? 0 : data[1] % (source.size() + 1);
    target.assign(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(at));
    target.insert(target.end(), rest, rest + rest_size);
    target.insert(target.end(), source.begin() + static_cast<std::ptrdiff_t>(at), source.end());
  } else {
    target.assign(rest, rest + rest_size);
  }

  const std::vector<std::uint8_t> patch =
      ovp::bps::write_bps({source.data(), source.size()}, {target.data(), target.size()}, "fuzz");
  const ovp::test::bps_model::Decoded decoded = ovp::test::bps_model::decode_bps(patch, source);
  if (!decoded.ok() || decoded.target != target || decoded.metadata != "fuzz") std::abort();
  const ovp::PatchFormat& bps = *ovp::patch_format("BPS");
  const ovp::Bytes patch_bytes{patch.data(), patch.size()};
  const ovp::PatchFacts facts = bps.read(patch_bytes);
  if (!facts.problem.ok() || facts.description != "fuzz") std::abort();
  Image applied;
  if (!bps.apply(facts, patch_bytes, {source.data(), source.size()}, applied).ok() || applied != target) {
    std::abort();
  }
  if (ovp::bps::write_bps({source.data(), source.size()}, {target.data(), target.size()}, "fuzz") != patch) {
    std::abort();
  }
  return 0;
}
