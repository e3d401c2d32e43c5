#include "common/sha1.h"

#include "common/hash_blocks.h"
#include "common/hex.h"

namespace ovp {
namespace {

using hash_blocks::rotate_left;

// The state before the first block: H0 to H4.
constexpr std::uint32_t kInitialState[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

// The constant of each twenty steps.
constexpr std::uint32_t kChooseConstant = 0x5a827999;    // steps 0 to 19
constexpr std::uint32_t kParityConstant = 0x6ed9eba1;    // steps 20 to 39
constexpr std::uint32_t kMajorityConstant = 0x8f1bbcdc;  // steps 40 to 59
constexpr std::uint32_t kParity2Constant = 0xca62c1d6;   // steps 60 to 79

// The function of each twenty steps.
inline std::uint32_t choose(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }  // (x & y) ^ (~x & z)
inline std::uint32_t parity(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t majority(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (z & (x | y)); }  // (x & y) ^ (x & z) ^ (y & z)

inline std::uint32_t load_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

// Word t of the schedule, kept in sixteen words: the first sixteen are the
// block's; from the seventeenth on, W[t] = (W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]) <<< 1.
inline std::uint32_t schedule(std::uint32_t (&w)[16], int t) {
  if (t < 16) return w[t];
  std::uint32_t word = rotate_left(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
  w[t & 15] = word;
  return word;
}

// One step, with the five words renamed instead of moved: T = (a <<< 5) +
// fn(b, c, d) + e + K + W[t]; then e = T and b = b <<< 30, so that the next
// step takes (e, a, b, c, d) as its (a, b, c, d, e).
template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void step(std::uint32_t a, std::uint32_t& b, std::uint32_t c, std::uint32_t d, std::uint32_t& e,
                 std::uint32_t k, std::uint32_t word) {
  e += rotate_left(a, 5) + Fn(b, c, d) + k + word;
  b = rotate_left(b, 30);
}

// Twenty steps from `t`, five at a time so that every name returns to its place.
template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void twenty_steps(std::uint32_t (&s)[5], std::uint32_t (&w)[16], int t, std::uint32_t k) {
  std::uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4];
  for (int end = t + 20; t < end; t += 5) {
    step<Fn>(a, b, c, d, e, k, schedule(w, t));
    step<Fn>(e, a, b, c, d, k, schedule(w, t + 1));
    step<Fn>(d, e, a, b, c, k, schedule(w, t + 2));
    step<Fn>(c, d, e, a, b, k, schedule(w, t + 3));
    step<Fn>(b, c, d, e, a, k, schedule(w, t + 4));
  }
  s[0] = a;
  s[1] = b;
  s[2] = c;
  s[3] = d;
  s[4] = e;
}

}  // namespace

void Sha1::init() {
  for (int k = 0; k < 5; ++k) state_[k] = kInitialState[k];
  length_ = 0;
  pending_size_ = 0;
}

void Sha1::blocks(const std::uint8_t* data, std::size_t count) {
  for (; count > 0; --count, data += kBlockSize) {
    std::uint32_t w[16];
    for (int k = 0; k < 16; ++k) w[k] = load_be32(data + 4 * k);
    std::uint32_t s[5] = {state_[0], state_[1], state_[2], state_[3], state_[4]};
    twenty_steps<choose>(s, w, 0, kChooseConstant);
    twenty_steps<parity>(s, w, 20, kParityConstant);
    twenty_steps<majority>(s, w, 40, kMajorityConstant);
    twenty_steps<parity>(s, w, 60, kParity2Constant);
    for (int k = 0; k < 5; ++k) state_[k] += s[k];
  }
}

void Sha1::update(const void* data, std::size_t size) {
  length_ += size;
  hash_blocks::feed(pending_, pending_size_, static_cast<const std::uint8_t*>(data), size,
                    [this](const std::uint8_t* p, std::size_t n) { blocks(p, n); });
}

Sha1::Digest Sha1::finish() {
  hash_blocks::pad(pending_, pending_size_, length_, hash_blocks::LengthOrder::BigEndian,
                   [this](const std::uint8_t* p, std::size_t n) { blocks(p, n); });
  Digest digest;
  for (int k = 0; k < 5; ++k)
    for (int byte = 0; byte < 4; ++byte) digest[4 * k + byte] = static_cast<std::uint8_t>(state_[k] >> (24 - 8 * byte));
  return digest;
}

std::string sha1_hex(const void* data, std::size_t size) {
  Sha1 sha1;
  sha1.update(data, size);
  Sha1::Digest digest = sha1.finish();
  return lowercase_hex(digest.data(), digest.size());
}

}  // namespace ovp
