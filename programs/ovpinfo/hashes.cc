// The image's digests (cartridge/digests.h), all six from one pass over the
// file, a megabyte at a time; beside a patch of another format, from the
// image held whole for it.
#include <algorithm>
#include <cerrno>
#include <memory>

#include "cartridge/digests.h"
#include "common/platform.h"
#include "programs/ovpinfo/examination.h"
#include "programs/ovpinfo/messages.h"

namespace ovp::info {

namespace {

constexpr std::size_t kHashChunkSize = ImageDigests::kPieceSize;
using Hashing = ImageDigests;

// The file's bytes, read a chunk at a time: its size as read, or -1 after a
// failed read.
std::int64_t hash_read(std::FILE* file, Hashing& hashing) {
  auto chunk = std::make_unique<std::uint8_t[]>(kHashChunkSize);
  std::int64_t offset = 0;
  for (;;) {
    errno = 0;
    const std::int64_t got = read_at(file, offset, chunk.get(), kHashChunkSize);
    if (got < 0) return -1;
    if (got == 0) break;
    const std::size_t n = static_cast<std::size_t>(got);
    hashing.update(chunk.get(), n);
    offset += got;
    if (n < kHashChunkSize) break;
  }
  return offset;
}

}  // namespace

bool hash_image(Examination& x, bool keep, bool digests) {
  ImageFacts& image = x.report.image;
  Hashing hashing(image.layout, digests);
  if (keep) {
    // Held whole for the patch, and hashed where it is held.
    errno = 0;
    if (!view_file(x.image_file, image.size, x.image_bytes)) {
      image.error = file_error(msg::kCannotRead, image.path);
      image.read_failed = true;
      return false;
    }
    const std::uint8_t* p = x.image_bytes.data();
    for (std::size_t left = x.image_bytes.size(); left > 0;) {
      const std::size_t n = std::min(left, kHashChunkSize);
      hashing.update(p, n);
      p += n;
      left -= n;
    }
  } else {
    const std::int64_t size = hash_read(x.image_file, hashing);
    if (size < 0) {
      image.error = file_error(msg::kCannotRead, image.path);
      image.read_failed = true;
      return false;
    }
    // The image as read is the image: one that changed size since its size
    // was taken is read as it now stands.
    image.size = size;
  }
  ImageHashes& h = image.hashes;
  h.crc32 = hashing.crc32();
  if (!digests) return true;
  const DigestSet as_is = hashing.finish_as_is();
  h.crc32 = as_is.crc32, h.md5 = as_is.md5, h.sha1 = as_is.sha1;
  if (hashing.converts()) {
    const DigestSet z64 = hashing.finish_big_endian();
    h.z64_crc32 = z64.crc32, h.z64_md5 = z64.md5, h.z64_sha1 = z64.sha1;
    h.has_z64 = true;
  } else if (image.layout == ImageLayout::BigEndian) {
    h.z64_crc32 = h.crc32, h.z64_md5 = h.md5, h.z64_sha1 = h.sha1;
    h.has_z64 = true;
  }
  h.known = true;
  return true;
}

}  // namespace ovp::info
