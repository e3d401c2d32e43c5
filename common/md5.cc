/*
 * Computes MD5 over a message that may arrive in pieces of any size. update() counts the bytes and
 * passes them through hash_blocks::feed, which calls blocks() on whole 64-byte blocks and keeps
 * the remainder in pending_. finish() has the padding run through blocks() as well, then writes
 * state_ out as the digest. That leaves the padded state behind, so init() must come before the
 * object takes another message.
 */
#include "common/md5.h"

#include "common/hash_blocks.h"
#include "common/hex.h"

namespace ovp {
namespace {

using hash_blocks::rotate_left;

// The state before the first block: the words A, B, C, D.
constexpr std::uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// T[i], the integer part of 2^32 times |sin(i + 1)|, i in radians.
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// The four auxiliary functions, one a round.
inline std::uint32_t f(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }  // (x & y) | (~x & z)
// Bit by bit, z selects: x where z is 1, y where it is 0.
inline std::uint32_t g(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (z & (x ^ y)); }  // (x & z) | (y & ~z)
inline std::uint32_t h(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t i(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// One step: a = b + ((a + fn(b, c, d) + word + T) <<< s).
template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t word, int s,
                 std::uint32_t t) {
  // The sum wraps modulo 2^32, as MD5 requires. Only a changes.
  a = b + rotate_left(a + Fn(b, c, d) + word + t, s);
}

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters.
inline std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

// The old bytes in pending_ may stay: with pending_size_ at 0 they are never read.
void Md5::init() {
  for (int k = 0; k < 4; ++k) state_[k] = kInitialState[k];
  length_ = 0;
  pending_size_ = 0;
}

void Md5::blocks(const std::uint8_t* data, std::size_t count) {
  // The chaining value lives in locals across all blocks and returns to state_ after the last.
  std::uint32_t a0 = state_[0], b0 = state_[1], c0 = state_[2], d0 = state_[3];
  for (; count > 0; --count, data += kBlockSize) {
    std::uint32_t x[16];
    for (int k = 0; k < 16; ++k) x[k] = load_le32(data + 4 * k);
    std::uint32_t a = a0, b = b0, c = c0, d = d0;
    // Round 1: word k, shifts 7 12 17 22.
    for (int k = 0; k < 16; k += 4) {
      // The registers swap roles from step to step. After four steps each has been replaced once
      // and the names line up again, hence k += 4.
      step<f>(a, b, c, d, x[k], 7, kSine[k]);
      step<f>(d, a, b, c, x[k + 1], 12, kSine[k + 1]);
      step<f>(c, d, a, b, x[k + 2], 17, kSine[k + 2]);
      step<f>(b, c, d, a, x[k + 3], 22, kSine[k + 3]);
    }
    // Round 2: word 1 + 5k, shifts 5 9 14 20.
    for (int k = 0; k < 16; k += 4) {
      // At k = 4 the indices 21, 26, 31 and 36 wrap to words 5, 10, 15 and 4.
      step<g>(a, b, c, d, x[(1 + 5 * k) % 16], 5, kSine[16 + k]);
      step<g>(d, a, b, c, x[(6 + 5 * k) % 16], 9, kSine[17 + k]);
      step<g>(c, d, a, b, x[(11 + 5 * k) % 16], 14, kSine[18 + k]);
      step<g>(b, c, d, a, x[(16 + 5 * k) % 16], 20, kSine[19 + k]);
    }
    // Round 3: word 5 + 3k, shifts 4 11 16 23.
    for (int k = 0; k < 16; k += 4) {
      // At k = 4 this takes words 1, 4, 7 and 10.
      step<h>(a, b, c, d, x[(5 + 3 * k) % 16], 4, kSine[32 + k]);
      step<h>(d, a, b, c, x[(8 + 3 * k) % 16], 11, kSine[33 + k]);
      step<h>(c, d, a, b, x[(11 + 3 * k) % 16], 16, kSine[34 + k]);
      step<h>(b, c, d, a, x[(14 + 3 * k) % 16], 23, kSine[35 + k]);
    }
    // Round 4: word 7k, shifts 6 10 15 21.
    for (int k = 0; k < 16; k += 4) {
      // At k = 4 this takes words 12, 3, 10 and 1.
      step<i>(a, b, c, d, x[(7 * k) % 16], 6, kSine[48 + k]);
      step<i>(d, a, b, c, x[(7 * k + 7) % 16], 10, kSine[49 + k]);
      step<i>(c, d, a, b, x[(7 * k + 14) % 16], 15, kSine[50 + k]);
      step<i>(b, c, d, a, x[(7 * k + 21) % 16], 21, kSine[51 + k]);
    }
    // Adding the block's starting state keeps the steps from simply being run backwards.
    a0 += a;
    b0 += b;
    c0 += c;
    d0 += d;
  }
  state_[0] = a0;
  state_[1] = b0;
  state_[2] = c0;
  state_[3] = d0;
}

void Md5::update(const void* data, std::size_t size) {
  // Counts bytes still waiting in pending_ too, since the padding encodes the whole message's
  // length.
  length_ += size;
  hash_blocks::feed(pending_, pending_size_, static_cast<const std::uint8_t*>(data), size,
                    [this](const std::uint8_t* p, std::size_t n) { blocks(p, n); });
}

Md5::Digest Md5::finish() {
  // With 55 bytes pending, 55 + 1 + 8 fills one block exactly; with 56 the padding takes two.
  hash_blocks::pad(pending_, pending_size_, length_, hash_blocks::LengthOrder::LittleEndian,
                   [this](const std::uint8_t* p, std::size_t n) { blocks(p, n); });
  Digest digest;
  // Low byte first: a word 0x67452301 comes out as 01 23 45 67.
  for (int k = 0; k < 4; ++k)
    for (int byte = 0; byte < 4; ++byte) digest[4 * k + byte] = static_cast<std::uint8_t>(state_[k] >> (8 * byte));
  return digest;
}

std::string md5_hex(const void* data, std::size_t size) {
  Md5 md5;
  md5.update(data, size);
  Md5::Digest digest = md5.finish();
  return lowercase_hex(digest.data(), digest.size());
}

}  // namespace ovp
