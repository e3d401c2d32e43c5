// What the three reader fuzz targets share: the library's whole run through
// the seam (read, the whole check, fits, apply), held to the tests' minimal decoder, and the
// CRC fields of a BPS or UPS input put right so that the fuzzer gets past them.
#ifndef OVP_FUZZ_READER_CHECK_H_
#define OVP_FUZZ_READER_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "formats/patch.h"
#include "tests/minimal_decoders.h"

namespace ovp::fuzz {

using Data = std::vector<std::uint8_t>;

inline void put_le32_at(Data& patch, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) patch[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The footer's last field as the CRC of everything before it.
inline void reseal(Data& patch) {
  put_le32_at(patch, patch.size() - 4, minimal::crc32_bits(patch.data(), patch.size() - 4));
}

// The footer of a BPS or UPS patch put right for `input`: its CRC in the
// first of the three CRC fields, then the CRC of what `decode(patch, input,
// false)` makes of it, when it makes anything, in the second; the patch CRC
// resealed after each. Returns what the decoder made.
template <typename Decode>
minimal::Result seal_footer(Data& patch, const Data& input, Decode&& decode) {
  put_le32_at(patch, patch.size() - 12, minimal::crc32_bits(input.data(), input.size()));
  reseal(patch);
  minimal::Result made = decode(patch, input, false);
  if (made.ok) {
    put_le32_at(patch, patch.size() - 8, minimal::crc32_bits(made.out.data(), made.out.size()));
    reseal(patch);
  }
  return made;
}

// Sizes past this, which a few bytes can claim, are left to the tests: each
// run would clear them in memory twice.
inline constexpr std::uint64_t kLargestFuzzedSize = std::uint64_t{1} << 20;

// True when the BPS or UPS patch's first `count` sizes (after the 4-byte
// signature) read and all are at most kLargestFuzzedSize.
inline bool small_sizes(const Data& patch, int count) {
  std::size_t pos = 4;
  for (int i = 0; i < count; ++i) {
    std::uint64_t v = 0;
    if (!minimal::number(patch, pos, patch.size(), v)) return true;  // refused either way
    if (v > kLargestFuzzedSize) return false;
  }
  return true;
}

// The image the BPS and UPS targets patch: their source, UPS's file A.
inline const Data kEightBytes = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};

// The BPS or UPS patch that follows the input's flag byte; false when there
// is none, or when its first `count` sizes are not small_sizes.
inline bool flagged_patch(const std::uint8_t* data, std::size_t size, int count, Data& patch) {
  if (size == 0) return false;
  patch.assign(data + 1, data + size);
  return small_sizes(patch, count);
}

// Applies `patch` to `image` through the seam and stops the process when the
// result differs from the minimal decoder's `expected`.
inline void check(const char* format, const Data& patch, const Data& image, const minimal::Result& expected) {
  const PatchFormat& f = *patch_format(format);
  const Bytes p{patch.data(), patch.size()}, i{image.data(), image.size()};
  const PatchFacts facts = f.read(p);
  // Given alone, read and the whole check refuse what applying refuses for
  // the patch's own reasons, the same way (not what only the image tells).
  const PatchFacts alone = read_alone(f, p);
  if (facts.problem.ok()) {
    const Problem fit = f.fits(facts, p, i);
    // What fits says, apply agrees with, except the target's checksum and
    // what only applying finds.
    Data out;
    const Problem applied = f.apply(facts, p, i, out);
    if (!fit.ok() && fit.reason != Reason::AlreadyApplied && applied.reason != fit.reason) {
      std::fprintf(stderr, "fits says %d, apply says %d\n", static_cast<int>(fit.reason),
                   static_cast<int>(applied.reason));
      std::abort();
    }
    // IPS names no source: AlreadyApplied says that applying leaves the image
    // as it is.
    const bool records_only = !f.tells_image;
    if (records_only && fit.reason == Reason::AlreadyApplied && (!applied.ok() || out != image)) {
      std::fprintf(stderr, "fits says AlreadyApplied, apply says %d and %s the image\n",
                   static_cast<int>(applied.reason), out == image ? "keeps" : "changes");
      std::abort();
    }
    if (applied.ok() != expected.ok || (expected.ok && out != expected.out)) {
      std::fprintf(stderr, "apply says %d (%zu bytes), the minimal decoder %s (%zu bytes)\n",
                   static_cast<int>(applied.reason), out.size(), expected.ok ? "applies" : "refuses",
                   expected.out.size());
      std::abort();
    }
    // What only the image tells: another image, or one that already holds
    // the patch's target (its size and CRC-32 are the target's).
    const bool needs_image = applied.reason == Reason::TargetChecksum || applied.reason == Reason::SourceSize ||
                             applied.reason == Reason::SourceChecksum || applied.reason == Reason::SourceMismatch ||
                             applied.reason == Reason::SourceTooShort || applied.reason == Reason::AlreadyApplied;
    // Refused alone: applying refuses the same way, or for what the image
    // tells, found first (no later in the patch).
    if (alone.problem.ok() ? !applied.ok() && !needs_image
        : needs_image      ? applied.at > alone.problem.at
                           : applied.reason != alone.problem.reason || applied.at != alone.problem.at) {
      std::fprintf(stderr, "alone %d at %llu, applied %d at %llu\n", static_cast<int>(alone.problem.reason),
                   static_cast<unsigned long long>(alone.problem.at), static_cast<int>(applied.reason),
                   static_cast<unsigned long long>(applied.at));
      std::abort();
    }
    // Only the target's checksum is found after the bytes are written.
    if (!applied.ok() && applied.reason != Reason::TargetChecksum && !out.empty()) {
      std::fprintf(stderr, "a refused apply left %zu bytes\n", out.size());
      std::abort();
    }
  } else if (expected.ok) {
    std::fprintf(stderr, "read refuses (%d) what the minimal decoder applies\n",
                 static_cast<int>(facts.problem.reason));
    std::abort();
  }
}

}  // namespace ovp::fuzz

#endif  // OVP_FUZZ_READER_CHECK_H_
