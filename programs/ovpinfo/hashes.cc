// The image's digests: CRC-32, MD5 and SHA-1 of its bytes as they stand and
// of its BigEndian (.z64) form, all six from one pass over the file, a
// megabyte at a time (the BigEndian form converted a chunk at a time, as
// convert_layout allows on whole words); beside a patch of another format,
// from the image held whole for it.
#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/crc32.h"
#include "common/hex.h"
#include "common/md5.h"
#include "common/platform.h"
#include "common/sha1.h"
#include "programs/ovpinfo/examination.h"
#include "programs/ovpinfo/messages.h"

namespace ovp::info {

namespace {

// A multiple of 4 bytes, so that every chunk but the last holds whole words.
constexpr std::size_t kHashChunkSize = std::size_t{1} << 20;
static_assert(kHashChunkSize % 4 == 0, "chunks of whole words");

// The three digests of one byte stream, or its CRC-32 alone.
struct Digests {
  bool all = true;
  std::uint32_t crc = 0;
  Md5 md5;
  Sha1 sha1;

  void update(const std::uint8_t* data, std::size_t size) {
    crc = crc32(crc, data, size);
    if (!all) return;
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

// The image's bytes, a chunk at a time, into its digests and those of its
// BigEndian form (through `converted`, when there is one).
struct Hashing {
  ImageLayout layout;
  Digests as_is, z64;
  std::unique_ptr<std::uint8_t[]> converted;

  Hashing(ImageLayout image_layout, bool digests) : layout(image_layout) {
    as_is.all = digests;
    const bool convert = layout == ImageLayout::PairSwapped || layout == ImageLayout::LittleEndian;
    if (digests && convert) converted = std::make_unique<std::uint8_t[]>(kHashChunkSize);
  }
  void update(const std::uint8_t* chunk, std::size_t n) {
    as_is.update(chunk, n);
    if (!converted) return;
    std::copy(chunk, chunk + n, converted.get());
    convert_layout(converted.get(), n, layout, ImageLayout::BigEndian);
    z64.update(converted.get(), n);
  }
};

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
  h.crc32 = hashing.as_is.crc;
  if (!digests) return true;
  hashing.as_is.finish(h.crc32, h.md5, h.sha1);
  if (hashing.converted) {
    hashing.z64.finish(h.z64_crc32, h.z64_md5, h.z64_sha1);
    h.has_z64 = true;
  } else if (image.layout == ImageLayout::BigEndian) {
    h.z64_crc32 = h.crc32, h.z64_md5 = h.md5, h.z64_sha1 = h.sha1;
    h.has_z64 = true;
  }
  h.known = true;
  return true;
}

}  // namespace ovp::info
