// BPS: the input is a flag byte and a patch for the source "abcdefgh". With
// the flag's low bit set, the source CRC, the target CRC (of what the minimal
// decoder makes) and the patch CRC are written in first, so that the fuzzer
// reaches the actions. The library's status and target are held to the
// minimal decoder's (fuzz/reader_check.h);
// patches that claim sizes above 1 MiB are skipped.
#include "fuzz/reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovp;
  if (size == 0) return 0;
  const fuzz::Data source = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  fuzz::Data patch(data + 1, data + size);
  if (!fuzz::small_sizes(patch, 2)) return 0;
  if ((data[0] & 1) && patch.size() >= 19) {
    fuzz::put_le32_at(patch, patch.size() - 12, minimal::crc32_bits(source.data(), source.size()));
    fuzz::reseal(patch);
    const minimal::Result made = minimal::bps(patch, source, false);
    if (made.ok) {
      fuzz::put_le32_at(patch, patch.size() - 8, minimal::crc32_bits(made.out.data(), made.out.size()));
      fuzz::reseal(patch);
    }
  }
  fuzz::check(Format::Bps, patch, source, minimal::bps(patch, source));
  return 0;
}
