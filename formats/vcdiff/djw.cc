// DJW: the static multi-table Huffman coding of one VCDIFF section.
//
// A payload is one bit stream (bits.h) and stands alone: nothing carries over
// from other sections or windows. Its decompressed size U is known before it
// is read (the section's size integer); there is no end symbol. In order:
//
//   3 bits      G - 1: the number of byte tables, G = 1 to 8
//   5 bits      Z/5 - 1, only when G > 1: the sector size Z = 5 to 160 (with
//               one table, the whole section is one sector)
//   4 bits      C - 7: how many code-length symbols have a length, C = 7 to 22
//   C x 4 bits  the lengths (0 to 15) of code-length symbols 0 to C-1; the
//               rest of the 22 have none
//   Huffman     the 256·G byte lengths of the tables, coded with that code
//               through a move-to-front list and runs (below)
//   (G+1) x 3   only when G > 1: the lengths (0 to 7) of the selector symbols
//   Huffman     only when G > 1: ceil(U/Z) selectors, one table number per
//               sector, coded the same way with their own list
//   Huffman     the U bytes, sector k with table selector[k]
//   0 to 7      zero bits up to the end of the byte, which ends the payload
//
// Every code is canonical (as in DEFLATE: shorter codes first, and within a
// length the symbols in increasing order, the first code all zeros) and must
// be complete, with at least two symbols; a length of 0 leaves a symbol out.
//
// Lengths and selectors share one scheme. Symbols 0 and 1 are run digits R1
// and R2: with w such digits just before, a digit d (1 or 2) stands for d·2^w
// more copies of the list's front value, so consecutive digits spell a count
// in bijective base 2, lowest digit first. Any other symbol s takes the entry
// at position s-1 of the list, moves it to the front and emits it. For the
// byte lengths the list is kLengthFront (values 0 to 20), and a byte value
// whose length in the table before is 0 is 0 here too, without reading
// anything; runs and the list carry on across such values and across tables.
// For selectors the list starts 0, 1, ..., G.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "formats/vcdiff/bits.h"
#include "formats/vcdiff/secondary.h"

namespace ovp::vcdiff {

namespace {

constexpr int kMaxTables = 8;
constexpr int kTableBits = 3;
constexpr int kSectorBits = 5;
constexpr int kSectorStep = 5;
constexpr int kCodeLengthCountBits = 4;
constexpr int kMinCodeLengthCount = 7;
constexpr int kCodeLengthSymbols = 22;     // R1, R2 and list positions 1 to 20
constexpr int kCodeLengthLengthBits = 4;
constexpr int kMaxCodeLengthLength = 15;
constexpr int kByteSymbols = 256;
constexpr int kMaxByteLength = 20;
constexpr int kSelectorLengthBits = 3;
constexpr int kMaxSelectorLength = 7;
constexpr int kRunDigits = 2;              // symbols 0 (R1) and 1 (R2)
constexpr int kMaxRunDigitWeight = 16;     // 2^16 is past any count of lengths
constexpr std::array<std::uint8_t, 21> kLengthFront = {0, 4, 5, 6, 7, 8, 9, 10, 3, 11, 2,
                                                      12, 13, 1, 14, 15, 16, 17, 18, 19, 20};
// How many symbols are decoded between checks that the payload lasted.
constexpr std::size_t kCheckEvery = 4096;

static_assert(kMinCodeLengthCount + (1 << kCodeLengthCountBits) - 1 == kCodeLengthSymbols,
              "the largest count of code-length lengths is the whole alphabet");
static_assert(kLengthFront.size() + 1 == kCodeLengthSymbols, "one list position per non-run symbol");
static_assert((1 << kCodeLengthLengthBits) - 1 == kMaxCodeLengthLength, "4-bit lengths");
static_assert((1 << kSelectorLengthBits) - 1 == kMaxSelectorLength, "3-bit lengths");
static_assert(2 * kMaxByteLength <= BitReader::kRefilled, "two codes fit a refilled window");

// A canonical Huffman code over up to 256 symbols. Codes of up to kFastBits
// bits are looked up in one step from the next bits (lowest first); longer
// ones are walked a bit at a time.
class Code {
 public:
  static constexpr int kFastBits = 11;

  // Takes the lengths of symbols 0 to n-1 (each at most `max_length`); false
  // unless they form a complete code.
  bool build(const std::uint8_t* lengths, int n, int max_length) {
    std::array<std::uint32_t, kMaxByteLength + 1> count{};
    for (int s = 0; s < n; ++s) {
      if (lengths[s] > max_length) return false;
      ++count[lengths[s]];
    }
    // Complete: the codes fill the code space exactly.
    std::uint64_t space = 0;
    for (int len = 1; len <= max_length; ++len) space += std::uint64_t{count[len]} << (max_length - len);
    if (space != std::uint64_t{1} << max_length) return false;

    max_length_ = 0;
    for (int len = 1; len <= max_length; ++len) {
      count_[len] = static_cast<std::uint16_t>(count[len]);
      if (count[len] != 0) max_length_ = len;
    }
    std::array<std::uint16_t, kMaxByteLength + 2> offset{};
    for (int len = 1; len <= max_length_; ++len) offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count[len]);
    for (int s = 0; s < n; ++s) {
      if (lengths[s] != 0) sorted_[offset[lengths[s]]++] = static_cast<std::uint8_t>(s);
    }

    // The lookup table: each code's bits reversed (first bit lowest), with
    // every filling of the bits after it.
    fast_bits_ = max_length_ < kFastBits ? max_length_ : kFastBits;
    std::fill(fast_.begin(), fast_.begin() + (1 << fast_bits_), std::uint16_t{0});
    std::uint32_t code = 0;
    int index = 0;
    for (int len = 1; len <= max_length_; ++len) {
      for (std::uint32_t i = 0; i < count[len]; ++i, ++code, ++index) {
        if (len > fast_bits_) continue;
        std::uint32_t reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
        for (std::uint32_t j = reversed; j < (1u << fast_bits_); j += 1u << len) {
          fast_[j] = static_cast<std::uint16_t>(len << 8 | sorted_[index]);
        }
      }
      code <<= 1;
    }
    return true;
  }

  // The next symbol; the caller has refilled the window. A complete code
  // always finds one.
  int decode(BitReader& bits) const {
    std::uint16_t entry = fast_[bits.peek(fast_bits_)];
    if (entry != 0) {
      bits.skip(entry >> 8);
      return entry & 0xFF;
    }
    return decode_long(bits);
  }

 private:
  int decode_long(BitReader& bits) const {
    std::uint64_t window = bits.window();
    std::uint32_t code = 0;
    std::uint32_t first = 0;
    std::uint32_t index = 0;
    for (int len = 1; len <= max_length_; ++len) {
      code |= static_cast<std::uint32_t>((window >> (len - 1)) & 1);
      if (code - first < count_[len]) {
        bits.skip(len);
        return sorted_[index + code - first];
      }
      index += count_[len];
      first = (first + count_[len]) << 1;
      code <<= 1;
    }
    return -1;
  }

  std::array<std::uint16_t, 1 << kFastBits> fast_{};  // length << 8 | symbol, 0 for a longer code
  std::array<std::uint16_t, kMaxByteLength + 1> count_{};
  std::array<std::uint8_t, kByteSymbols> sorted_{};
  int max_length_ = 0;
  int fast_bits_ = 0;
};

// The move-to-front and run decoding of lengths and selectors: fills
// `out[0..size)`, where `skipped(n)` marks a place that takes 0 without
// reading. False on a run past the end, or a symbol outside the list.
template <typename Skipped>
bool decode_fronted(BitReader& bits, const Code& code, std::uint8_t* list, int list_size, std::uint8_t* out,
                    std::size_t size, Skipped skipped) {
  std::size_t repeat = 0;
  int weight = 0;
  for (std::size_t n = 0; n < size;) {
    if (skipped(n)) {
      out[n++] = 0;
      continue;
    }
    if (repeat > 0) {
      out[n++] = list[0];
      --repeat;
      continue;
    }
    bits.refill();
    int x = code.decode(bits);
    if (x < 0) return false;
    if (x < kRunDigits) {
      if (weight >= kMaxRunDigitWeight) return false;
      repeat = static_cast<std::size_t>(x + 1) << weight;
      ++weight;
      if (repeat > size - n) return false;  // longer than every place left
      continue;
    }
    int p = x - 1;
    if (p >= list_size) return false;
    std::uint8_t value = list[p];
    std::memmove(list + 1, list, static_cast<std::size_t>(p));
    list[0] = value;
    out[n++] = value;
    weight = 0;
    if ((n & (kCheckEvery - 1)) == 0 && bits.overrun()) return false;
  }
  return repeat == 0 && !bits.overrun();
}

// The bytes of one sector run of `size` bytes with one table.
bool decode_bytes(BitReader& bits, const Code& table, std::uint8_t* out, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    std::size_t end = size - done < kCheckEvery ? size : done + kCheckEvery;
    // Two codes of at most kMaxByteLength bits fit in one refilled window.
    for (; done + 1 < end; done += 2) {
      bits.refill();
      int a = table.decode(bits);
      int b = table.decode(bits);
      if ((a | b) < 0) return false;
      out[done] = static_cast<std::uint8_t>(a);
      out[done + 1] = static_cast<std::uint8_t>(b);
    }
    if (done < end) {
      bits.refill();
      int a = table.decode(bits);
      if (a < 0) return false;
      out[done++] = static_cast<std::uint8_t>(a);
    }
    if (bits.overrun()) return false;
  }
  return true;
}

}  // namespace

bool djw_decode(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size) {
  if (out_size == 0) return false;
  BitReader bits(in, in_size);

  // The counts.
  const int tables = static_cast<int>(bits.field(kTableBits)) + 1;
  std::size_t sector = out_size;
  if (tables > 1) sector = (bits.field(kSectorBits) + 1) * std::size_t{kSectorStep};
  const int code_length_count = static_cast<int>(bits.field(kCodeLengthCountBits)) + kMinCodeLengthCount;

  // The code of the code lengths.
  std::array<std::uint8_t, kCodeLengthSymbols> code_length_lengths{};
  for (int s = 0; s < code_length_count; ++s) {
    code_length_lengths[s] = static_cast<std::uint8_t>(bits.field(kCodeLengthLengthBits));
  }
  if (bits.overrun()) return false;
  Code code_length_code;
  if (!code_length_code.build(code_length_lengths.data(), kCodeLengthSymbols, kMaxCodeLengthLength)) return false;

  // The tables' byte lengths: a byte absent from one table is absent from
  // the next.
  std::array<std::uint8_t, kMaxTables * kByteSymbols> lengths{};
  std::array<std::uint8_t, kLengthFront.size()> length_list = kLengthFront;
  const std::size_t length_count = static_cast<std::size_t>(tables) * kByteSymbols;
  if (!decode_fronted(bits, code_length_code, length_list.data(), static_cast<int>(length_list.size()),
                      lengths.data(), length_count,
                      [&](std::size_t n) { return n >= kByteSymbols && lengths[n - kByteSymbols] == 0; })) {
    return false;
  }
  std::vector<Code> codes(static_cast<std::size_t>(tables));
  for (int t = 0; t < tables; ++t) {
    if (!codes[t].build(lengths.data() + t * kByteSymbols, kByteSymbols, kMaxByteLength)) return false;
  }

  // One table: the whole section is one sector.
  if (tables == 1) return decode_bytes(bits, codes[0], out, out_size) && bits.at_clean_end();

  // The selectors, each naming a table that exists.
  std::array<std::uint8_t, kMaxTables + 1> selector_lengths{};
  for (int s = 0; s <= tables; ++s) selector_lengths[s] = static_cast<std::uint8_t>(bits.field(kSelectorLengthBits));
  if (bits.overrun()) return false;
  Code selector_code;
  if (!selector_code.build(selector_lengths.data(), tables + 1, kMaxSelectorLength)) return false;
  const std::size_t sectors = out_size / sector + (out_size % sector != 0);
  std::vector<std::uint8_t> selectors(sectors);
  std::array<std::uint8_t, kMaxTables + 1> selector_list{};
  for (int t = 0; t <= tables; ++t) selector_list[t] = static_cast<std::uint8_t>(t);
  if (!decode_fronted(bits, selector_code, selector_list.data(), tables + 1, selectors.data(), sectors,
                      [](std::size_t) { return false; })) {
    return false;
  }

  // The bytes, sector by sector.
  for (std::size_t k = 0; k < sectors; ++k) {
    // The list's last value, G, sits where no symbol reaches; checked all
    // the same, since a selector indexes the tables.
    if (selectors[k] >= tables) return false;
    std::size_t start = k * sector;
    std::size_t size = out_size - start < sector ? out_size - start : sector;
    if (!decode_bytes(bits, codes[selectors[k]], out + start, size)) return false;
  }
  return bits.at_clean_end();
}

}  // namespace ovp::vcdiff
