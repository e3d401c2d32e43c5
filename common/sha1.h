// SHA-1 (FIPS 180-4): the 160-bit digest by which patches and catalogues name
// whole images. Messages of any length, given in pieces of any size.
//
// The message is padded with one 1 bit, then 0 bits up to 56 bytes past a
// multiple of 64, then its length in bits as a 64-bit big-endian number; each
// 64-byte block, read as sixteen big-endian words and widened to a schedule
// of eighty, goes through eighty steps over the five-word state. The digest
// is the state's words, big-endian.
#ifndef OVP_COMMON_SHA1_H_
#define OVP_COMMON_SHA1_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ovp {

class Sha1 {
 public:
  static constexpr std::size_t kDigestSize = 20;
  static constexpr std::size_t kBlockSize = 64;
  using Digest = std::array<std::uint8_t, kDigestSize>;

  Sha1() { init(); }
  // Starts a new message (as the constructor does).
  void init();
  // Appends `size` bytes to the message.
  void update(const void* data, std::size_t size);
  // The digest of everything given since init(); init() again before reuse.
  Digest finish();

 private:
  void blocks(const std::uint8_t* data, std::size_t count);

  std::uint32_t state_[5];
  std::uint64_t length_;  // bytes given so far
  std::uint8_t pending_[kBlockSize];
  std::size_t pending_size_;
};

// The SHA-1 digest of `size` bytes, as 40 lowercase hexadecimal digits.
std::string sha1_hex(const void* data, std::size_t size);

}  // namespace ovp

#endif  // OVP_COMMON_SHA1_H_
