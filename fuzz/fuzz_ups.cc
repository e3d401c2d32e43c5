// UPS: the input is a flag byte and a patch for the file A "abcdefgh". With
// the flag's low bit set, A's CRC, B's CRC (of what the minimal decoder makes
// from A) and the patch CRC are written in first; with its next bit set the
// patch is applied to that B (backward) instead of A. The library's status
// and output are held to the minimal decoder's (fuzz/reader_check.h);
// patches that claim sizes above 1 MiB are skipped.
#include "fuzz/reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovp;
  if (size == 0) return 0;
  const fuzz::Data a = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  fuzz::Data patch(data + 1, data + size);
  if (!fuzz::small_sizes(patch, 2)) return 0;
  fuzz::Data image = a;
  if ((data[0] & 1) && patch.size() >= 18) {
    fuzz::put_le32_at(patch, patch.size() - 12, minimal::crc32_bits(a.data(), a.size()));
    fuzz::reseal(patch);
    const minimal::Result made = minimal::ups(patch, a, false);
    if (made.ok) {
      fuzz::put_le32_at(patch, patch.size() - 8, minimal::crc32_bits(made.out.data(), made.out.size()));
      fuzz::reseal(patch);
      if (data[0] & 2) image = made.out;
    }
  }
  fuzz::check(Format::Ups, patch, image, minimal::ups(patch, image));
  return 0;
}
