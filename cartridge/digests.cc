// The image's digests (digests.h).
#include "cartridge/digests.h"

#include <algorithm>

#include "common/crc32.h"
#include "common/hex.h"

namespace ovp {

// Each piece is converted on its own, so a full piece ending inside a word would leave that word's
// bytes unconverted in mid-image.
static_assert(ImageDigests::kPieceSize % 4 == 0, "pieces of whole words");

void ImageDigests::Stream::update(const std::uint8_t* data, std::size_t size) {
  crc = ovp::crc32(crc, data, size);
  if (!all) return;
  md5.update(data, size);
  sha1.update(data, size);
}

DigestSet ImageDigests::Stream::finish() {
  DigestSet d;
  d.crc32 = crc;
  const Md5::Digest m = md5.finish();
  const Sha1::Digest s = sha1.finish();
  d.md5 = lowercase_hex(m.data(), m.size());
  d.sha1 = lowercase_hex(s.data(), s.size());
  return d;
}

ImageDigests::ImageDigests(ImageLayout layout, bool all) : layout_(layout) {
  as_is_.all = all;
  const bool convert = layout == ImageLayout::PairSwapped || layout == ImageLayout::LittleEndian;
  // The buffer doubles as the flag that update and converts() test; without it z64_ receives no
  // bytes, so check converts() before using finish_big_endian.
  if (all && convert) converted_ = std::make_unique<std::uint8_t[]>(kPieceSize);
}

void ImageDigests::update(const std::uint8_t* data, std::size_t size) {
  as_is_.update(data, size);
  if (!converted_) return;
  // convert_layout works in place and `data` is const, hence the copy; a piece over kPieceSize
  // would overrun the buffer.
  std::copy(data, data + size, converted_.get());
  convert_layout(converted_.get(), size, layout_, ImageLayout::BigEndian);
  z64_.update(converted_.get(), size);
}

}  // namespace ovp
