// The boot code of a cartridge image and the checksum it checks.
//
// Bytes 0x40 to 0xFFF hold the boot code that the console runs first; real
// cartridges carry one of a few variants, named after their security chips.
// The boot code computes a checksum of the first megabyte of the program,
// bytes 0x1000 to 0x100FFF, and halts unless it equals CRC1 and CRC2 in the
// header (0x10, 0x14). Emulators mostly ignore a wrong checksum; consoles and
// most flash cartridges do not start such an image.
//
// Recognising the variant: the CRC-32 (common/crc32.h) of bytes 0x40..0xFFF of
// the BigEndian image. Only one value is known for certain, that of 6102 (and
// 7101, its European twin); for any other boot code, the variant whose
// checksum reproduces the header is the best there is, and no more than a
// guess.
//
// The checksum, for one variant, on unsigned 32-bit words (wrapping): six
// accumulators t1..t6 start at the variant's seed; then for each big-endian
// word d at 0x1000, 0x1004, ... 0x100FFC (an image shorter than 0x101000 bytes
// counts as padded with zero bytes):
//   if t6 + d wraps, t4 += 1; t6 += d;
//   t3 ^= d;
//   r = d rotated left by (d & 31); t5 += r;
//   if t2 > d: t2 ^= r, otherwise t2 ^= t6 ^ d;
//   t1 += t5 ^ d, except for 6105: t1 += w ^ d, w being the word at
//        0x750 + (o & 0xFF), o the offset of d.
// Then, by variant (seed; CRC1; CRC2):
//   6101, 6102, 7101, 7102  F8CA4DDC  t6 ^ t4 ^ t3    t5 ^ t2 ^ t1
//   6103, 7103              A3886759  (t6 ^ t4) + t3  (t5 ^ t2) + t1
//   6105, 7105              DF26F436  t6 ^ t4 ^ t3    t5 ^ t2 ^ t1
//   6106, 7106              1FEA617A  (t6 * t4) + t3  (t5 * t2) + t1
// BootScan computes all four at once, in one pass.
#ifndef OVP_CARTRIDGE_BOOT_H_
#define OVP_CARTRIDGE_BOOT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "cartridge/layout.h"

namespace ovp {

inline constexpr std::size_t kBootCodeOffset = 0x40;
inline constexpr std::size_t kBootCodeEnd = 0x1000;
// The end of what the checksum covers, and of all that is read for it.
inline constexpr std::size_t kBootChecksumEnd = 0x101000;
// The CRC-32 of the 6102 boot code.
inline constexpr std::uint32_t kBootCode6102Crc = 0x90BB6CB5;

// The variants whose checksums are known; the first four are indexes into
// BootFacts::computed.
enum class BootVariant {
  V6102,  // also 6101, 7101 and 7102, which compute the same checksum
  V6103,  // also 7103
  V6105,  // also 7105
  V6106,  // also 7106
  Unknown,
};
inline constexpr std::size_t kBootVariantCount = 4;

// "6102", "6103", "6105", "6106", or "unknown".
const char* boot_variant_name(BootVariant variant);

// CRC1 and CRC2: the header's two words, or what a variant computes.
struct BootChecksum {
  std::uint32_t crc1 = 0;
  std::uint32_t crc2 = 0;
};
inline bool operator==(const BootChecksum& a, const BootChecksum& b) {
  return a.crc1 == b.crc1 && a.crc2 == b.crc2;
}
inline bool operator!=(const BootChecksum& a, const BootChecksum& b) { return !(a == b); }

// All there is to know about an image's boot code and its checksum.
struct BootFacts {
  std::uint32_t boot_code_crc = 0;             // of 0x40..0xFFF, BigEndian
  BootVariant variant = BootVariant::Unknown;  // recognised by boot_code_crc
  BootChecksum header;                         // CRC1 and CRC2 in the image
  BootChecksum computed[kBootVariantCount];    // by each variant, index BootVariant

  const BootChecksum& computed_by(BootVariant v) const { return computed[static_cast<std::size_t>(v)]; }
};

// Computes BootFacts from the bytes of an image given in order from its first
// byte, in pieces of any size, in the image's layout (None counts as
// BigEndian). Bytes after kBootChecksumEnd are not needed and are ignored.
// Fixed size (about 4 KiB); nothing is allocated.
class BootScan {
 public:
  explicit BootScan(ImageLayout layout);

  // The next `size` bytes of the image.
  void update(const std::uint8_t* data, std::size_t size);
  // How many bytes of the image it still needs; 0 once it has them all.
  std::size_t bytes_wanted() const { return kBootChecksumEnd - position_ - pending_size_; }
  // The facts, the image ending where the bytes given end (the rest counts as
  // zeros, a partial last unit as it stands). Call once.
  BootFacts finish();

 private:
  void take_words(const std::uint8_t* data, std::size_t words);
  void take_word(std::uint32_t d);
  void take_boot_word(std::uint32_t d);

  ImageLayout layout_;
  std::size_t position_ = 0;  // bytes taken as whole words
  std::uint8_t pending_[4] = {};
  std::size_t pending_size_ = 0;
  std::uint8_t boot_[kBootCodeEnd] = {};  // bytes 0..0xFFF, BigEndian
  std::uint32_t w_[64] = {};              // the words at 0x750..0x84F, for 6105
  std::uint32_t t_[6][kBootVariantCount] = {};  // t1..t6, by variant
};

// The facts of the image of `size` bytes at `image`, in the layout that its
// first four bytes tell.
BootFacts boot_facts(const std::uint8_t* image, std::size_t size);

// The facts of an open image, in the layout that its first four bytes tell:
// reads its first kBootChecksumEnd bytes (or fewer, to its end) through a
// fixed buffer and leaves it at its first byte. False when a seek or a read
// failed (the facts then say nothing).
bool read_boot_facts(std::FILE* image, BootFacts* facts);

// The verdict on an image's boot checksum.
enum class BootStatus {
  Valid,    // the recognised variant computes the header's words
  Stale,    // the recognised variant needs other words than the header's
  Matches,  // boot code not recognised, but this variant computes the header's words
  Unknown,  // boot code not recognised, and no variant computes the header's words
};

// "valid", "stale", "matches" or "unknown".
const char* boot_status_name(BootStatus status);

struct BootVerdict {
  BootStatus status = BootStatus::Unknown;
  BootVariant variant = BootVariant::Unknown;  // Valid, Stale, Matches; else Unknown
  BootChecksum header;  // what the image holds
  BootChecksum needed;  // Stale: what the boot code needs; otherwise the header's words
};

// "valid (6102)"; "stale: the header holds X Y, the boot code needs A B" only
// for a recognised boot code; for another, the variant that reproduces the
// header, or unknown. Never stale on a guess.
BootVerdict boot_verdict(const BootFacts& facts);

// The eight bytes to write at 0x10..0x17 of an image in `layout` to correct a
// stale checksum (the needed CRC1 and CRC2, in that layout). False, and `out`
// untouched, unless the verdict is Stale.
bool corrected_checksum_bytes(const BootVerdict& verdict, ImageLayout layout, std::uint8_t out[8]);

}  // namespace ovp

#endif  // OVP_CARTRIDGE_BOOT_H_
