// The digests release lists give for an image: CRC-32, MD5 and SHA-1 of its
// bytes as they stand and of its BigEndian (.z64) form, from one pass in
// pieces. The one home of them: OVPINFO and the page's module both take
// them here.
#ifndef OVP_CARTRIDGE_DIGESTS_H_
#define OVP_CARTRIDGE_DIGESTS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cartridge/layout.h"
#include "common/md5.h"
#include "common/sha1.h"

namespace ovp {

// The three digests of one byte stream, as md5sum and sha1sum print them.
struct DigestSet {
  std::uint32_t crc32 = 0;
  std::string md5, sha1;  // lowercase hex
};

class ImageDigests {
 public:
  // The largest piece update takes, a multiple of 4 bytes.
  static constexpr std::size_t kPieceSize = std::size_t{1} << 20;

  // `layout` is the image's as its first bytes tell. Without `all` only the
  // CRC-32 of the bytes as they stand is taken.
  ImageDigests(ImageLayout layout, bool all);
  // The next piece, of at most kPieceSize bytes, whole words but for the last.
  void update(const std::uint8_t* data, std::size_t size);
  // The CRC-32 of the bytes as they stand so far.
  std::uint32_t crc32() const { return as_is_.crc; }
  // Whether a BigEndian form other than the bytes themselves is taken.
  bool converts() const { return converted_ != nullptr; }
  // Call once, at the end.
  DigestSet finish_as_is() { return as_is_.finish(); }
  DigestSet finish_big_endian() { return z64_.finish(); }

 private:
  struct Stream {
    bool all = true;
    std::uint32_t crc = 0;
    Md5 md5;
    Sha1 sha1;
    void update(const std::uint8_t* data, std::size_t size);
    DigestSet finish();
  };
  ImageLayout layout_;
  Stream as_is_, z64_;
  std::unique_ptr<std::uint8_t[]> converted_;
};

}  // namespace ovp

#endif  // OVP_CARTRIDGE_DIGESTS_H_
