// The image's digests: CRC-32, MD5 and SHA-1 of its bytes as they stand and
// of its BigEndian (.z64) form, all six from one pass over the file, a
// megabyte at a time (the BigEndian form converted a chunk at a time, as
// convert_layout allows on whole words).
#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/crc32.h"
#include "common/hex.h"
#include "common/md5.h"
#include "common/platform.h"
#include "common/sha1.h"
#include "programs/ovpinfo/info.h"
#include "programs/ovpinfo/messages.h"

namespace ovp::info {

namespace {

// A multiple of 4 bytes, so that every chunk but the last holds whole words.
constexpr std::size_t kHashChunkSize = std::size_t{1} << 20;
static_assert(kHashChunkSize % 4 == 0, "chunks of whole words");

// The three digests of one byte stream.
struct Digests {
  std::uint32_t crc = 0;
  Md5 md5;
  Sha1 sha1;

  void update(const std::uint8_t* data, std::size_t size) {
    crc = crc32(crc, data, size);
    md5.update(data, size);
    sha1.update(data, size);
  }
  void finish(std::uint32_t& crc_out, std::string& md5_out, std::string& sha1_out) {
    crc_out = crc;
    const Md5::Digest m = md5.finish();
    const Sha1::Digest s = sha1.finish();
    md5_out = lowercase_hex(m.data(), m.size());
    sha1_out = lowercase_hex(s.data(), s.size());
  }
};

}  // namespace

bool hash_image(Examination& x, bool keep) {
  ImageFacts& image = x.report.image;
  const bool convert = image.layout == ImageLayout::PairSwapped || image.layout == ImageLayout::LittleEndian;
  Digests as_is, z64;
  auto chunk = std::make_unique<std::uint8_t[]>(kHashChunkSize);
  auto converted = convert ? std::make_unique<std::uint8_t[]>(kHashChunkSize) : nullptr;
  if (keep) x.image_bytes.reserve(static_cast<std::size_t>(image.size));
  std::int64_t offset = 0;
  for (;;) {
    errno = 0;
    const std::int64_t got = read_at(x.image_file, offset, chunk.get(), kHashChunkSize);
    if (got < 0) {
      image.error = file_error(msg::kCannotRead, image.path);
      image.read_failed = true;
      x.image_bytes.clear();
      return false;
    }
    if (got == 0) break;
    const std::size_t n = static_cast<std::size_t>(got);
    as_is.update(chunk.get(), n);
    if (convert) {
      std::copy(chunk.get(), chunk.get() + n, converted.get());
      convert_layout(converted.get(), n, image.layout, ImageLayout::BigEndian);
      z64.update(converted.get(), n);
    }
    if (keep) x.image_bytes.insert(x.image_bytes.end(), chunk.get(), chunk.get() + n);
    offset += got;
    if (n < kHashChunkSize) break;
  }
  // The image as read is the image: one that changed size since its size was
  // taken is read as it now stands.
  image.size = offset;
  ImageHashes& h = image.hashes;
  as_is.finish(h.crc32, h.md5, h.sha1);
  if (convert) {
    z64.finish(h.z64_crc32, h.z64_md5, h.z64_sha1);
    h.has_z64 = true;
  } else if (image.layout == ImageLayout::BigEndian) {
    h.z64_crc32 = h.crc32, h.z64_md5 = h.md5, h.z64_sha1 = h.sha1;
    h.has_z64 = true;
  }
  h.known = true;
  return true;
}

}  // namespace ovp::info
