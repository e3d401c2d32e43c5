/*
 * Takes an image's bytes in order, computes the boot checksum under four variants in one pass and
 * judges the header's words against them. BootScan::update cuts the input into four-byte words and
 * take_words turns each into its big-endian value. Words below kBootCodeEnd are stored in boot_,
 * later ones go into the accumulators t_, with position_ deciding which. The boot code must come
 * first, because step reads the table w_ taken from it. finish supplies zeros for what is missing
 * and returns BootFacts, from which boot_verdict derives a status and corrected_checksum_bytes the
 * replacement bytes.
 */
#include "cartridge/boot.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cartridge/cartridge.h"
#include "common/crc32.h"

namespace ovp {

namespace {

// Indexed by BootVariant, so the order must follow the enum.
constexpr std::uint32_t kSeeds[kBootVariantCount] = {0xF8CA4DDC, 0xA3886759, 0xDF26F436, 0x1FEA617A};
constexpr std::size_t k6105 = static_cast<std::size_t>(BootVariant::V6105);
constexpr std::size_t k6105TableOffset = 0x750;
constexpr std::size_t k6105TableWords = 64;

// The words that take_words decodes at a time.
constexpr std::size_t kDecodeBlockWords = 256;

// read_boot_facts reads this much at a time.
constexpr std::size_t kReadBufferSize = std::size_t{1} << 16;

// A word of an image in a layout, as the BigEndian image holds it.
std::uint32_t word_big_endian(const std::uint8_t* p) { return get_be32(p); }
std::uint32_t word_little_endian(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | std::uint32_t{p[0]};
}
// Bytes 1 0 3 2: the little-endian word's halves exchanged.
std::uint32_t word_pair_swapped(const std::uint8_t* p) {
  // Bytes 37 80 40 12 read as 0x12408037 and become 0x80371240.
  const std::uint32_t x = word_little_endian(p);
  return x << 16 | x >> 16;
}

// The mask keeps n = 0 from shifting by 32, which is undefined; the result is then d | d, which is
// d.
inline std::uint32_t rotl(std::uint32_t d, unsigned n) { return d << n | d >> ((32 - n) & 31); }

// One word d at offset o into every variant's accumulators.
inline void step(std::uint32_t (&t)[6][kBootVariantCount], const std::uint32_t* w, std::uint32_t d, std::size_t o) {
  std::uint32_t* const t1 = t[0];
  std::uint32_t* const t2 = t[1];
  std::uint32_t* const t3 = t[2];
  std::uint32_t* const t4 = t[3];
  std::uint32_t* const t5 = t[4];
  std::uint32_t* const t6 = t[5];
  const std::uint32_t r = rotl(d, d & 31);
  // The table repeats every 256 bytes of offset: o = 0x1104 gives index 1.
  const std::uint32_t w6105 = w[(o & 0xFF) / 4];
  for (std::size_t v = 0; v < kBootVariantCount; ++v) {
    // An unsigned sum is below its addend exactly when it wrapped: 0xFFFFFFFF + 2 gives 1, and 1 <
    // 2 adds one to t4.
    const std::uint32_t sum = t6[v] + d;
    t4[v] += sum < d ? 1 : 0;  // t6 + d wrapped
    t6[v] = sum;
    t3[v] ^= d;
    t5[v] += r;
    // t2 > d ? r : t6 ^ d, without a branch that no predictor could follow.
    const std::uint32_t above = 0u - static_cast<std::uint32_t>(t2[v] > d);
    // above is all ones or zero, so one of the two operands survives. sum is t6 with d already
    // added.
    t2[v] ^= (r & above) | ((sum ^ d) & ~above);
    // Reads t5 after r went in, so this must stay below that addition.
    t1[v] += (v == k6105 ? w6105 : t5[v]) ^ d;
  }
}

// Words d, the first at offset o, into every variant's accumulators.
void accumulate(std::uint32_t (&t)[6][kBootVariantCount], const std::uint32_t* w, const std::uint32_t* d,
                std::size_t words, std::size_t o) {
  for (std::size_t i = 0; i < words; ++i) step(t, w, d[i], o + 4 * i);
}

// The image's words at `data` as the BigEndian image holds them.
template <std::uint32_t (*Word)(const std::uint8_t*)>
void decode(const std::uint8_t* data, std::size_t words, std::uint32_t* out) {
  for (std::size_t i = 0; i < words; ++i) out[i] = Word(data + 4 * i);
}

BootChecksum result(const std::uint32_t (&t)[6][kBootVariantCount], std::size_t v) {
  const std::uint32_t t1 = t[0][v], t2 = t[1][v], t3 = t[2][v], t4 = t[3][v], t5 = t[4][v], t6 = t[5][v];
  switch (static_cast<BootVariant>(v)) {
    case BootVariant::V6103:
      return {(t6 ^ t4) + t3, (t5 ^ t2) + t1};
    case BootVariant::V6106:
      return {t6 * t4 + t3, t5 * t2 + t1};
    case BootVariant::V6102:
    case BootVariant::V6105:
    case BootVariant::Unknown:
      break;
  }
  // 6102 and 6105 end alike; they differ in their seeds and in how step advances t1.
  return {t6 ^ t4 ^ t3, t5 ^ t2 ^ t1};
}

}  // namespace

const char* boot_status_name(BootStatus status) {
  switch (status) {
    case BootStatus::Valid:
      return "valid";
    case BootStatus::Stale:
      return "stale";
    case BootStatus::Matches:
      return "matches";
    case BootStatus::Unknown:
      break;
  }
  return "unknown";
}

const char* boot_variant_name(BootVariant variant) {
  switch (variant) {
    case BootVariant::V6102:
      return "6102";
    case BootVariant::V6103:
      return "6103";
    case BootVariant::V6105:
      return "6105";
    case BootVariant::V6106:
      return "6106";
    case BootVariant::Unknown:
      break;
  }
  return "unknown";
}

BootScan::BootScan(ImageLayout layout) : layout_(layout) {
  for (auto& accumulator : t_) std::copy(kSeeds, kSeeds + kBootVariantCount, accumulator);
}

// A word of 0..0xFFF: kept, and the 6105 table taken once it is whole.
void BootScan::take_boot_word(std::uint32_t d) {
  put_be32(boot_ + position_, d);
  position_ += 4;
  // position_ grows by 4 from 0, so it meets kBootCodeEnd exactly, once. The table lies wholly
  // inside boot_, which is full by then.
  if (position_ == kBootCodeEnd) {
    for (std::size_t i = 0; i < k6105TableWords; ++i) w_[i] = get_be32(boot_ + k6105TableOffset + 4 * i);
  }
}

// One word of the image, as the BigEndian image holds it.
void BootScan::take_word(std::uint32_t d) {
  if (position_ < kBootCodeEnd) {
    take_boot_word(d);
    return;
  }
  step(t_, w_, d, position_);
  position_ += 4;
}

// Whole words of the image at `data`, the first at position_.
void BootScan::take_words(const std::uint8_t* data, std::size_t words) {
  // The header and the boot code.
  for (; words > 0 && position_ < kBootCodeEnd; --words, data += 4) {
    switch (layout_) {
      case ImageLayout::PairSwapped:
        take_word(word_pair_swapped(data));
        break;
      case ImageLayout::LittleEndian:
        take_word(word_little_endian(data));
        break;
      case ImageLayout::None:
      case ImageLayout::BigEndian:
        take_word(word_big_endian(data));
        break;
    }
  }
  // From here position_ is at least kBootCodeEnd and w_ is filled, so words can go to accumulate
  // without take_word's test.
  if (words == 0) return;
  // The checksummed megabyte: decoded a block at a time, then the hot loop,
  // the same whatever the layout.
  std::uint32_t block[kDecodeBlockWords];
  while (words > 0) {
    const std::size_t n = std::min(words, kDecodeBlockWords);
    switch (layout_) {
      case ImageLayout::PairSwapped:
        decode<word_pair_swapped>(data, n, block);
        break;
      case ImageLayout::LittleEndian:
        decode<word_little_endian>(data, n, block);
        break;
      case ImageLayout::None:
      case ImageLayout::BigEndian:
        decode<word_big_endian>(data, n, block);
        break;
    }
    accumulate(t_, w_, block, n, position_);
    position_ += 4 * n;
    data += 4 * n;
    words -= n;
  }
}

void BootScan::update(const std::uint8_t* data, std::size_t size) {
  // Keeps position_ from passing kBootChecksumEnd, which would make the unsigned difference in
  // bytes_wanted wrap. take_words has no limit of its own.
  size = std::min(size, bytes_wanted());
  if (size == 0) return;
  // A word begun in the last piece.
  if (pending_size_ > 0) {
    // With 3 bytes pending and 10 given, n is 1: that completes a word, and the other 9 make two
    // words and one new pending byte.
    const std::size_t n = std::min(size, 4 - pending_size_);
    std::memcpy(pending_ + pending_size_, data, n);
    pending_size_ += n;
    data += n;
    size -= n;
    if (pending_size_ < 4) return;
    pending_size_ = 0;
    take_words(pending_, 1);
  }
  take_words(data, size / 4);
  pending_size_ = size % 4;
  if (pending_size_ > 0) std::memcpy(pending_, data + size - pending_size_, pending_size_);
}

BootFacts BootScan::finish() {
  // The image's partial last unit, as it stands, then zeros.
  if (pending_size_ > 0) {
    // Converted before the zeros go in, since a byte outside a whole unit must keep its place.
    // PairSwapped 11 22 33 becomes 22 11 33, then the word 0x22113300; padding first would
    // exchange 33 with a zero.
    convert_layout(pending_, pending_size_, layout_, ImageLayout::BigEndian);
    std::memset(pending_ + pending_size_, 0, 4 - pending_size_);
    pending_size_ = 0;
    take_word(get_be32(pending_));
  }
  while (position_ < kBootChecksumEnd) take_word(0);

  BootFacts facts;
  facts.boot_code_crc = crc32(0, boot_ + kBootCodeOffset, kBootCodeEnd - kBootCodeOffset);
  // 6102 is the one variant recognised by its CRC, so boot_verdict can report Valid or Stale for
  // no other.
  facts.variant = facts.boot_code_crc == kBootCode6102Crc ? BootVariant::V6102 : BootVariant::Unknown;
  facts.header = {get_be32(boot_ + kCrc1Offset), get_be32(boot_ + kCrc2Offset)};
  for (std::size_t v = 0; v < kBootVariantCount; ++v) facts.computed[v] = result(t_, v);
  return facts;
}

BootFacts boot_facts(const std::uint8_t* image, std::size_t size) {
  BootScan scan(size >= kOrderSignatureSize ? detect_image_layout(image) : ImageLayout::None);
  scan.update(image, size);
  return scan.finish();
}

bool read_boot_facts(std::FILE* image, BootFacts* facts) {
  if (std::fseek(image, 0, SEEK_SET) != 0) return false;
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kReadBufferSize]);
  // The first piece is read before the scan exists, because its first four bytes choose the
  // layout.
  std::size_t got = std::fread(buffer.get(), 1, kReadBufferSize, image);
  if (std::ferror(image)) return false;
  BootScan scan(got >= kOrderSignatureSize ? detect_image_layout(buffer.get()) : ImageLayout::None);
  while (got > 0) {
    scan.update(buffer.get(), got);
    if (scan.bytes_wanted() == 0 || std::feof(image)) break;
    // Never asks for more than the scan needs: after sixteen full reads, 0x100000 bytes, the next
    // asks for 0x1000.
    got = std::fread(buffer.get(), 1, std::min(kReadBufferSize, scan.bytes_wanted()), image);
    if (std::ferror(image)) return false;
  }
  *facts = scan.finish();
  // A short image leaves the end-of-file flag set. If the seek that follows fails, the result is
  // false although *facts has been written.
  std::clearerr(image);
  return std::fseek(image, 0, SEEK_SET) == 0;
}

BootVerdict boot_verdict(const BootFacts& facts) {
  BootVerdict verdict;
  verdict.header = facts.header;
  verdict.needed = facts.header;
  // Unknown has the value 4, one past the end of computed, so computed_by must not be called with
  // it.
  if (facts.variant != BootVariant::Unknown) {
    verdict.variant = facts.variant;
    const BootChecksum& needed = facts.computed_by(facts.variant);
    if (needed == facts.header) {
      verdict.status = BootStatus::Valid;
    } else {
      verdict.status = BootStatus::Stale;
      verdict.needed = needed;
    }
    return verdict;
  }
  // The first match in enum order wins. Without one, the verdict keeps its Unknown defaults, and
  // needed stays equal to the header.
  for (std::size_t v = 0; v < kBootVariantCount; ++v) {
    if (facts.computed[v] == facts.header) {
      verdict.status = BootStatus::Matches;
      verdict.variant = static_cast<BootVariant>(v);
      return verdict;
    }
  }
  return verdict;
}

bool corrected_checksum_bytes(const BootVerdict& verdict, ImageLayout layout, std::uint8_t out[8]) {
  if (verdict.status != BootStatus::Stale) return false;
  put_be32(out, verdict.needed.crc1);
  put_be32(out + 4, verdict.needed.crc2);
  // In LittleEndian, a crc1 of 0x11223344 leaves as 44 33 22 11.
  convert_layout(out, 8, ImageLayout::BigEndian, layout);  // two whole words
  return true;
}

}  // namespace ovp
