// Fuzz target: the DJW and FGK decoders of VCDIFF sections on any bytes.
// Neither may crash, read or write out of bounds, or loop; the same model
// state and payload must always give the same result.
//
// Input: two bytes of output size (little-endian), one byte that cuts the
// rest in two (at that byte's share of 255), then the rest. DJW decodes the
// whole rest. FGK decodes the first part, feeds the first bytes of the second
// part through `update` (as for a section stored raw), then decodes the second
// part with the same model, and does the last step again from a copy.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/vcdiff/secondary.h"

namespace {

constexpr std::size_t kHeader = 3;
constexpr std::size_t kUpdated = 64;  // at most this many bytes through `update`

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ovp::vcdiff::FgkModel;
  if (size < kHeader) return 0;
  const std::size_t out_size = data[0] | std::size_t{data[1]} << 8;
  const std::uint8_t* rest = data + kHeader;
  const std::size_t rest_size = size - kHeader;
  std::vector<std::uint8_t> out(out_size);
  std::vector<std::uint8_t> again(out_size);

  // DJW, twice: the same answer both times.
  bool djw = ovp::vcdiff::djw_decode(rest, rest_size, out.data(), out_size);
  require(djw == ovp::vcdiff::djw_decode(rest, rest_size, again.data(), out_size));
  if (djw) require(out == again);

  // FGK over two sections and a raw one between them.
  const std::size_t first = rest_size * data[2] / 255;
  FgkModel model;
  model.decode(rest, first, out.data(), out_size);
  const std::uint8_t* second = rest + first;
  const std::size_t second_size = rest_size - first;
  model.update(second, second_size < kUpdated ? second_size : kUpdated);
  FgkModel copy = model;
  bool fgk = model.decode(second, second_size, out.data(), out_size);
  require(fgk == copy.decode(second, second_size, again.data(), out_size));
  if (fgk) require(out == again);
  return 0;
}
