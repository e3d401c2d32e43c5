// The bit reader of the DJW and FGK payloads: bytes in order, and within a
// byte from the least significant bit (01) to the most significant (80). A
// fixed-width field is put together most significant bit first: its first bit
// read is its top bit. Huffman codes are read the same way, one bit after the
// other, and compared as integers whose first bit is the top one.
//
// The reader keeps up to 64 bits in a window, the next bit lowest. Past the
// end of the payload it supplies zero bits and remembers it: `overrun` tells a
// payload that ran out, and `at_clean_end` tells one used up exactly, up to
// zero padding in its last byte.
#ifndef OVP_FORMATS_VCDIFF_BITS_H_
#define OVP_FORMATS_VCDIFF_BITS_H_

#include <cstddef>
#include <cstdint>

namespace ovp::vcdiff {

class BitReader {
 public:
  // After `refill`, the window holds at least this many bits.
  static constexpr int kRefilled = 56;

  BitReader(const std::uint8_t* in, std::size_t size) : p_(in), end_(in + size) {}

  // Fills the window to kRefilled bits or more: eight bytes at once while
  // eight remain, then byte by byte, then zero bytes.
  void refill() {
    if (count_ >= kRefilled) return;
    if (end_ - p_ >= 8) {
      buf_ |= load_le64(p_) << count_;
      p_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ < kRefilled) {
      if (p_ < end_) {
        buf_ |= std::uint64_t{*p_++} << count_;
      } else {
        ++padded_;
      }
      count_ += 8;
    }
  }

  // The next `n` bits (n <= 32, and no more than the window holds), the
  // first one lowest.
  std::uint32_t peek(int n) const { return static_cast<std::uint32_t>(buf_ & ((std::uint64_t{1} << n) - 1)); }
  std::uint64_t window() const { return buf_; }
  void skip(int n) {
    buf_ >>= n;
    count_ -= n;
  }

  // One bit, refilling as needed.
  unsigned bit() {
    refill();
    unsigned b = static_cast<unsigned>(buf_ & 1);
    skip(1);
    return b;
  }

  // A field of `n` bits (n <= 24), first bit most significant.
  std::uint32_t field(int n) {
    refill();
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | static_cast<std::uint32_t>((buf_ >> i) & 1);
    skip(n);
    return v;
  }

  // Whether more bits were taken than the payload holds.
  bool overrun() const { return padded_ * 8 > static_cast<std::uint64_t>(count_); }

  // Whether the payload is used up exactly: every bit taken is in it, fewer
  // than 8 of its bits are left, and those are zero.
  bool at_clean_end() {
    refill();
    if (overrun() || p_ != end_) return false;
    std::uint64_t left = static_cast<std::uint64_t>(count_) - padded_ * 8;
    return left < 8 && buf_ == 0;
  }

 private:
  static std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t buf_ = 0;
  int count_ = 0;            // bits in the window
  std::uint64_t padded_ = 0;  // zero bytes put into the window past the end
};

}  // namespace ovp::vcdiff

#endif  // OVP_FORMATS_VCDIFF_BITS_H_
