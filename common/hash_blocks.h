// What MD5 and SHA-1 share: both take the message in 64-byte blocks and pad
// it the same way, with one 1 bit, 0 bits up to 56 bytes past a multiple of
// 64, then the message's length in bits as 8 bytes (little-endian for MD5,
// big-endian for SHA-1). Private to the two digests.
#ifndef OVP_COMMON_HASH_BLOCKS_H_
#define OVP_COMMON_HASH_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ovp::hash_blocks {

inline constexpr std::size_t kBlockSize = 64;
inline constexpr std::size_t kLengthSize = 8;       // the length field at the end
inline constexpr std::uint8_t kFirstPadByte = 0x80;  // the 1 bit, then 0 bits

enum class LengthOrder { LittleEndian, BigEndian };

// Gives `size` bytes to `blocks(data, count)`: whole blocks straight from
// `data`, the rest kept in `pending` (holding `pending_size` bytes) until a
// block is full.
template <typename Blocks>
void feed(std::uint8_t (&pending)[kBlockSize], std::size_t& pending_size, const std::uint8_t* data,
          std::size_t size, Blocks&& blocks) {
  if (size == 0) return;  // `data` may then be null
  if (pending_size > 0) {
    std::size_t take = kBlockSize - pending_size < size ? kBlockSize - pending_size : size;
    std::memcpy(pending + pending_size, data, take);
    pending_size += take;
    data += take;
    size -= take;
    if (pending_size < kBlockSize) return;
    blocks(pending, 1);
    pending_size = 0;
  }
  if (size >= kBlockSize) {
    blocks(data, size / kBlockSize);
    data += size - size % kBlockSize;
    size %= kBlockSize;
  }
  if (size > 0) std::memcpy(pending, data, size);
  pending_size = size;
}

// Pads the message of `length` bytes, the last `pending_size` of them in
// `pending`, and gives the last block or two to `blocks`.
template <typename Blocks>
void pad(std::uint8_t (&pending)[kBlockSize], std::size_t pending_size, std::uint64_t length, LengthOrder order,
         Blocks&& blocks) {
  std::uint8_t tail[2 * kBlockSize] = {};
  std::memcpy(tail, pending, pending_size);
  tail[pending_size] = kFirstPadByte;
  std::size_t tail_size = pending_size + 1 + kLengthSize <= kBlockSize ? kBlockSize : 2 * kBlockSize;
  std::uint64_t bits = length * 8;  // modulo 2^64, as both digests define it
  for (std::size_t i = 0; i < kLengthSize; ++i) {
    std::size_t at = order == LengthOrder::LittleEndian ? tail_size - kLengthSize + i : tail_size - 1 - i;
    tail[at] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  blocks(tail, tail_size / kBlockSize);
}

inline std::uint32_t rotate_left(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace ovp::hash_blocks

#endif  // OVP_COMMON_HASH_BLOCKS_H_
