// UPS: the input is a flag byte and a patch for the file A "abcdefgh". With
// the flag's low bit set, A's CRC, B's CRC (of what the minimal decoder makes
// from A) and the patch CRC are written in first; with its next bit set the
// patch is applied to that B (backward) instead of A. The library's status
// and output are held to the minimal decoder's (fuzz/reader_check.h);
// patches that claim sizes above 1 MiB are skipped.
#include "fuzz/reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovp;
  const fuzz::Data& a = fuzz::kEightBytes;
  fuzz::Data patch;
  if (!fuzz::flagged_patch(data, size, 2, patch)) return 0;
  fuzz::Data image = a;
  if ((data[0] & 1) && patch.size() >= 18) {
    const minimal::Result made = fuzz::seal_footer(patch, a, minimal::ups);
    if (made.ok && (data[0] & 2)) image = made.out;
  }
  fuzz::check("UPS", patch, image, minimal::ups(patch, image));
  return 0;
}
