#include "common/crc32.h"

#include <array>
#include <vector>

#include "common/crc32_paths.h"

// Carry-less multiplication is offered to x86-64 GCC and clang builds, chosen
// at run time when the processor has it. MSVC, 32-bit and other processors,
// and WebAssembly take the table path.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_MSC_VER)
#define OVP_CRC32_FOLDING 1
#include <immintrin.h>
#endif

namespace ovp {

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;
constexpr std::size_t kSlices = 16;

// The register below holds the remainder bit-reflected: bit 31 is the
// coefficient of x^0, bit 0 that of x^31, as the bytes' low bits come first.
// The CRC of a message is ~update(~crc, message).

// tables[0] is the classic byte table; tables[k][b] is the remainder of byte b
// followed by k zero bytes, so that sixteen bytes are taken in with sixteen
// look-ups that do not depend on each other.
using Tables = std::array<std::array<std::uint32_t, 256>, kSlices>;
constexpr Tables make_tables() {
  Tables t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t c = b;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][b] = c;
  }
  for (std::size_t k = 1; k < kSlices; ++k)
    for (std::size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}

constexpr Tables kTables = make_tables();

// A step of the register over `size` bytes.
using Update = std::uint32_t (*)(std::uint32_t c, const std::uint8_t* p, std::size_t size);

// Four bytes as a little-endian word, byte by byte so that the host's order
// does not matter (compilers make one load of it where the order fits).
inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

inline std::uint32_t byte_of(std::uint32_t w, int i) { return (w >> (8 * i)) & 0xFF; }

std::uint32_t update_table(std::uint32_t c, const std::uint8_t* p, std::size_t size) {
  const auto& t = kTables;
  for (; size >= kSlices; size -= kSlices, p += kSlices) {
    const std::uint32_t w0 = c ^ le32(p), w1 = le32(p + 4), w2 = le32(p + 8), w3 = le32(p + 12);
    c = t[15][byte_of(w0, 0)] ^ t[14][byte_of(w0, 1)] ^ t[13][byte_of(w0, 2)] ^ t[12][byte_of(w0, 3)] ^
        t[11][byte_of(w1, 0)] ^ t[10][byte_of(w1, 1)] ^ t[9][byte_of(w1, 2)] ^ t[8][byte_of(w1, 3)] ^
        t[7][byte_of(w2, 0)] ^ t[6][byte_of(w2, 1)] ^ t[5][byte_of(w2, 2)] ^ t[4][byte_of(w2, 3)] ^
        t[3][byte_of(w3, 0)] ^ t[2][byte_of(w3, 1)] ^ t[1][byte_of(w3, 2)] ^ t[0][byte_of(w3, 3)];
  }
  for (; size > 0; --size, ++p) c = (c >> 8) ^ t[0][(c ^ *p) & 0xFF];
  return c;
}

#ifdef OVP_CRC32_FOLDING

// Folding. With the register value taken into the first four bytes, the
// remainder of a message M is M(x)·x^32 mod P. Sixteen bytes form a 128-bit
// polynomial H·x^64 + L, H from the first eight bytes; a block that stands D
// bits before another contributes H·x^(64+D) + L·x^D, which is congruent to
// H·(x^(64+D) mod P) + L·(x^D mod P): two carry-less products of 64 by 33 bits
// that fit in the later block's 128 bits. In the bytes' reflected order, a
// half times a constant c stored reflected and shifted left by one lands in
// the block as the product times x^32, so the constants are x^(D+32) mod P for
// H and x^(D-32) mod P for L. What is left after folding, one block and a tail
// of fewer than 16 bytes, is a short message of its own: the tables finish it
// from a register of 0.

// x^n mod P, reflected (bit 31 is x^0), shifted left by one.
constexpr std::uint64_t fold_constant(unsigned n) {
  std::uint32_t r = 0x80000000u;  // x^0
  for (unsigned i = 0; i < n; ++i) r = (r & 1) ? (r >> 1) ^ kPolynomial : r >> 1;  // r·x
  return std::uint64_t{r} << 1;
}

constexpr unsigned kWide = 4 * 128;  // four blocks in flight, 64 bytes a step
constexpr unsigned kNarrow = 128;    // one block into the next
constexpr long long kWideHigh = static_cast<long long>(fold_constant(kWide + 32));
constexpr long long kWideLow = static_cast<long long>(fold_constant(kWide - 32));
constexpr long long kNarrowHigh = static_cast<long long>(fold_constant(kNarrow + 32));
constexpr long long kNarrowLow = static_cast<long long>(fold_constant(kNarrow - 32));

// `x` carried D bits on (the constants' distance) and added to `next`.
__attribute__((target("pclmul"))) inline __m128i fold(__m128i x, __m128i constants, __m128i next) {
  const __m128i high = _mm_clmulepi64_si128(x, constants, 0x00);  // first eight bytes · x^(D+32)
  const __m128i low = _mm_clmulepi64_si128(x, constants, 0x11);   // last eight bytes · x^(D-32)
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

__attribute__((target("pclmul"))) inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// What is left after folding: the last block, then the tail, through the tables.
__attribute__((target("pclmul"))) std::uint32_t finish(__m128i x, const std::uint8_t* p, std::size_t size) {
  const __m128i narrow = _mm_set_epi64x(kNarrowLow, kNarrowHigh);
  for (; size >= 16; size -= 16, p += 16) x = fold(x, narrow, load(p));
  alignas(16) std::uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  return update_table(update_table(0, rest, sizeof rest), p, size);
}

// Four 16-byte blocks in flight.
__attribute__((target("pclmul"))) std::uint32_t update_folded(std::uint32_t c, const std::uint8_t* p,
                                                              std::size_t size) {
  if (size < 64) return update_table(c, p, size);
  const __m128i wide = _mm_set_epi64x(kWideLow, kWideHigh);
  const __m128i narrow = _mm_set_epi64x(kNarrowLow, kNarrowHigh);
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  size -= 64;
  for (; size >= 64; size -= 64, p += 64) {
    x0 = fold(x0, wide, load(p));
    x1 = fold(x1, wide, load(p + 16));
    x2 = fold(x2, wide, load(p + 32));
    x3 = fold(x3, wide, load(p + 48));
  }
  return finish(fold(fold(fold(x0, narrow, x1), narrow, x2), narrow, x3), p, size);
}

// Eight blocks in flight, two to a 256-bit register (VPCLMULQDQ), 128 bytes a
// step: twice the blocks per instruction of the path above.
constexpr unsigned kWider = 8 * 128;
constexpr long long kWiderHigh = static_cast<long long>(fold_constant(kWider + 32));
constexpr long long kWiderLow = static_cast<long long>(fold_constant(kWider - 32));

#define OVP_TARGET_WIDE __attribute__((target("pclmul,avx2,vpclmulqdq")))

OVP_TARGET_WIDE inline __m256i fold2(__m256i x, __m256i constants, __m256i next) {
  const __m256i high = _mm256_clmulepi64_epi128(x, constants, 0x00);
  const __m256i low = _mm256_clmulepi64_epi128(x, constants, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(high, low), next);
}

OVP_TARGET_WIDE inline __m256i load2(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

OVP_TARGET_WIDE std::uint32_t update_folded_wide(std::uint32_t c, const std::uint8_t* p, std::size_t size) {
  if (size < 256) return update_folded(c, p, size);
  const __m256i wider = _mm256_set_epi64x(kWiderLow, kWiderHigh, kWiderLow, kWiderHigh);
  __m256i y0 = _mm256_xor_si256(load2(p), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(c)));
  __m256i y1 = load2(p + 32), y2 = load2(p + 64), y3 = load2(p + 96);
  p += 128;
  size -= 128;
  for (; size >= 128; size -= 128, p += 128) {
    y0 = fold2(y0, wider, load2(p));
    y1 = fold2(y1, wider, load2(p + 32));
    y2 = fold2(y2, wider, load2(p + 64));
    y3 = fold2(y3, wider, load2(p + 96));
  }
  // The eight blocks in message order, each folded into the next.
  const __m128i narrow = _mm_set_epi64x(kNarrowLow, kNarrowHigh);
  __m128i x = _mm256_castsi256_si128(y0);
  x = fold(x, narrow, _mm256_extracti128_si256(y0, 1));
  for (const __m256i y : {y1, y2, y3}) {
    x = fold(x, narrow, _mm256_castsi256_si128(y));
    x = fold(x, narrow, _mm256_extracti128_si256(y, 1));
  }
  return finish(x, p, size);
}

#endif  // OVP_CRC32_FOLDING

// An update with crc32's contract.
template <Update update>
std::uint32_t with_contract(std::uint32_t crc, const void* data, std::size_t size) {
  return ~update(~crc, static_cast<const std::uint8_t*>(data), size);
}

}  // namespace

std::vector<Crc32Path> crc32_paths() {
  std::vector<Crc32Path> paths;
#ifdef OVP_CRC32_FOLDING
  __builtin_cpu_init();
  if (__builtin_cpu_supports("pclmul")) {
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq"))
      paths.push_back({"vpclmulqdq", with_contract<update_folded_wide>});
    paths.push_back({"pclmul", with_contract<update_folded>});
  }
#endif
  paths.push_back({"table", with_contract<update_table>});
  return paths;
}

std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size) {
  static const auto fastest = crc32_paths().front().crc32;
  return fastest(crc, data, size);
}

}  // namespace ovp
