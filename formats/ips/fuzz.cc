// IPS and IPS32: the input is a flag byte (low bit: IPS32) and a patch for
// the 16-byte source 00 01 .. 0F. The library's status and output are held
// to the minimal decoder's (fuzz/reader_check.h), for outputs up to 1 MiB.
#include "fuzz/reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovp;
  if (size == 0) return 0;
  fuzz::Data source(16);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i);
  const bool wide = data[0] & 1;
  const fuzz::Data patch(data + 1, data + size);
  // Offsets reach far (IPS32: the largest size); far writes are left to the tests.
  const minimal::Result expected = minimal::ips(patch, source, wide, fuzz::kLargestFuzzedSize);
  if (expected.too_large) return 0;
  fuzz::check(wide ? "IPS32" : "IPS", patch, source, expected);
  return 0;
}
