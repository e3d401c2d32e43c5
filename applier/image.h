// The image stream. Records are gathered in a write-back area of fixed size
// over one aligned block of the file; the span they cover, with the file's own
// bytes in any gaps between them, is written back in one piece when a record
// falls into another block or the image is closed. So records that lie close
// together cost memory copies, every byte lands where the records say, later
// records win, and the file grows only up to the last byte a record wrote.
#ifndef OVP_APPLIER_IMAGE_H_
#define OVP_APPLIER_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace ovp::applier {

class ImageStream {
 public:
  // Opens the image for reading and writing ("rb+"). False on failure.
  bool open(const char* path);
  // Writes back what the area holds and closes the image; false if a byte
  // failed to reach the file. Closing a closed image does nothing.
  bool close();
  // The stream itself, for the reads of the verification (nothing buffered).
  std::FILE* file() const { return file_; }
  // True when the last failed put failed reading the image, not writing it.
  bool read_failed() const { return read_failed_; }

  // Bytes that may be read past the end of a put's data.
  static constexpr std::size_t kSlack = 16;

  // Puts `size` bytes at `offset` (not negative): `data`, or `size` copies of
  // `fill` when `data` is null; `data` must have kSlack readable bytes even
  // when `size` is smaller. False if the image could not be read or written.
  bool put(std::int64_t offset, std::size_t size, const std::uint8_t* data, std::uint8_t fill) {
    if (size == 0) return true;  // a fill of 0 writes nothing and grows nothing
    // Within the block, and next to or inside the span or over loaded bytes:
    // a copy is all it takes.
    const std::int64_t at = offset - base_;
    if (at >= 0 && static_cast<std::uint64_t>(at) + size <= kAreaSize) {
      const auto lo = static_cast<std::size_t>(at), hi = lo + size;
      if (loaded_ || (lo_ != hi_ && lo <= hi_ && hi >= lo_)) {
        // A blend that would read what the last blend has just stored waits
        // for that store; such close records are copied plainly.
        if (data && size <= kSlack && (lo >= blended_ || lo + kSlack <= blended_ - kSlack)) {
          blend(area_ + lo, data, size);
          blended_ = lo + kSlack;
        } else if (data && size >= kSlack) {
          copy_long(area_ + lo, data, size);
        } else if (data)
          std::memcpy(area_ + lo, data, size);
        else
          std::memset(area_ + lo, fill, size);
        if (lo < lo_) lo_ = lo;
        if (hi > hi_) hi_ = hi;
        return true;
      }
    }
    return put_across(offset, size, data, fill);
  }

 private:
  static constexpr std::size_t kAreaSize = 64 * 1024;

  // Copies the first `size` (at most kSlack) of kSlack bytes over `to`, keeping
  // the rest of `to`: a fixed-size copy, without branches on the size.
  static void blend(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
    static constexpr std::uint8_t kMask[2 * kSlack] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::uint64_t t[2], f[2], m[2];
    std::memcpy(t, to, kSlack);
    std::memcpy(f, from, kSlack);
    std::memcpy(m, kMask + kSlack - size, kSlack);
    t[0] = (f[0] & m[0]) | (t[0] & ~m[0]);
    t[1] = (f[1] & m[1]) | (t[1] & ~m[1]);
    std::memcpy(to, t, kSlack);
  }

  // Copies `size` (at least kSlack) bytes in pieces of kSlack, the last piece
  // ending with the last byte.
  static void copy_long(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
    for (std::size_t i = 0; i + kSlack < size; i += kSlack) std::memcpy(to + i, from + i, kSlack);
    std::memcpy(to + size - kSlack, from + size - kSlack, kSlack);
  }

  bool put_across(std::int64_t offset, std::size_t size, const std::uint8_t* data, std::uint8_t fill);
  bool write_back();
  bool load(std::size_t from, std::size_t to);

  std::FILE* file_ = nullptr;
  std::int64_t base_ = 0;   // file offset of area_[0], a multiple of kAreaSize
  std::size_t lo_ = 0;      // the span to write back: area_[lo_, hi_)
  std::size_t hi_ = 0;
  bool loaded_ = false;     // the area also holds the file's bytes outside the span
  bool read_failed_ = false;
  std::size_t blended_ = 0; // the end of the last blend's store
  alignas(4096) std::uint8_t area_[kAreaSize + kSlack];  // the slack takes the blend's tail
};

}  // namespace ovp::applier

#endif  // OVP_APPLIER_IMAGE_H_
