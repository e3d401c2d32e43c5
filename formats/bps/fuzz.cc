// BPS: the input is a flag byte and a patch for the source "abcdefgh". With
// the flag's low bit set, the source CRC, the target CRC (of what the minimal
// decoder makes) and the patch CRC are written in first, so that the fuzzer
// reaches the actions. The library's status and target are held to the
// minimal decoder's (fuzz/reader_check.h);
// patches that claim sizes above 1 MiB are skipped.
#include "fuzz/reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovp;
  const fuzz::Data& source = fuzz::kEightBytes;
  fuzz::Data patch;
  if (!fuzz::flagged_patch(data, size, 2, patch)) return 0;
  if ((data[0] & 1) && patch.size() >= 19) fuzz::seal_footer(patch, source, minimal::bps);
  fuzz::check("BPS", patch, source, minimal::bps(patch, source));
  return 0;
}
