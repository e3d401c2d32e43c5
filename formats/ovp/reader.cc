/*
 * Keeps one held span of patch bytes, [next_, end_), set once over a whole patch in memory or
 * refilled chunk by chunk from a file. read_chunk() loads the bytes, extends the CRC and sets the
 * span's end; rewind() and next_chunk() then set its beginning. Opening a file reads nothing:
 * rewind() or next_chunk() brings in the first chunk.
 */
#include "formats/ovp/reader.h"

#include <algorithm>
#include <cstring>

#include "formats/ovp/front.h"

namespace ovp {

std::int64_t read_with_stdio(std::FILE* file, std::int64_t offset, void* out, std::size_t size) {
  if (offset < 0 || std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return -1;
  auto* p = static_cast<std::uint8_t*>(out);
  std::size_t got = 0;
  while (got < size) {
    const std::size_t n = std::fread(p + got, 1, size - got, file);
    got += n;
    if (std::ferror(file)) return -1;
    if (n == 0 || std::feof(file)) break;
  }
  return static_cast<std::int64_t>(got);
}

void PatchReader::open(std::FILE* file, ReadBuffer& buffer, ReadAtCall read_at) {
  reset();
  file_ = file;
  read_at_ = read_at;
  buffer_ = buffer.bytes;
  chunk_ = buffer_ + kCarryRoom;
  next_ = end_ = chunk_;
}

void PatchReader::open(const std::uint8_t* data, std::size_t size) {
  reset();
  chunk_ = data;
  chunk_size_ = size;
  chunk_read_ = at_end_ = true;
  next_ = data;
  end_ = data + size;
}

void PatchReader::reset() { *this = PatchReader(); }

bool PatchReader::read_chunk(std::int64_t at) {
  auto* const chunk = buffer_ + kCarryRoom;
  const std::int64_t n = read_at_(file_, at, chunk, kReadChunkSize);
  if (n < 0) {
    // The span is left empty and chunk_read_ false, so a later rewind() reads again rather than
    // reuse a buffer the failed read may have changed.
    failed_ = true;
    chunk_read_ = false;
    chunk_size_ = 0;
    next_ = end_ = chunk;
    return false;
  }
  chunk_at_ = at;
  // A patch of exactly 65536 bytes fills its chunk, so at_end_ turns true only after a second read
  // that gives 0 bytes.
  chunk_size_ = static_cast<std::size_t>(n);
  chunk_read_ = true;
  // A short read is the end of the file: a read goes on until it has all.
  at_end_ = chunk_size_ < kReadChunkSize;
  end_ = chunk + chunk_size_;
  if (crc_on_) crc_ = patch_crc_update(crc_, chunk, chunk_size_, at);
  return true;
}

bool PatchReader::rewind() {
  crc_on_ = false;
  crc_ = 0;
  if (buffer_ != nullptr && !(chunk_read_ && chunk_at_ == 0)) {
    failed_ = false;
    if (!read_chunk(0)) return false;
  }
  next_ = chunk_;
  end_ = chunk_ + chunk_size_;
  return true;
}

std::size_t PatchReader::read(void* out, std::size_t size) {
  auto* dst = static_cast<std::uint8_t*>(out);
  std::size_t got = 0;
  while (got < size) {
    if (next_ == end_ && (at_end_ || !next_chunk())) break;
    const std::size_t n = std::min(size - got, static_cast<std::size_t>(end_ - next_));
    std::memcpy(dst + got, next_, n);
    next_ += n;
    got += n;
  }
  return got;
}

void PatchReader::keep_crc() {
  crc_on_ = chunk_read_ && chunk_at_ == 0;
  // rewind() turned the CRC off before any read, so the first chunk is folded in here;
  // read_chunk() adds the later ones.
  crc_ = crc_on_ ? patch_crc_update(0, chunk_, chunk_size_, 0) : 0;
}

bool PatchReader::next_chunk() {
  if (at_end_ || buffer_ == nullptr) return false;
  // The start of a record that the chunk's edge cut, just before the next chunk.
  const auto keep = static_cast<std::size_t>(end_ - next_);
  std::uint8_t* const chunk = buffer_ + kCarryRoom;
  // Done before read_chunk() overwrites the chunk. With 3 bytes left of a first full chunk, they
  // move to chunk - 3, and offset_of() still gives 65533 for them once chunk_at_ is 65536.
  std::memmove(chunk - keep, next_, keep);
  if (!read_chunk(chunk_at_ + static_cast<std::int64_t>(chunk_size_))) return false;
  next_ = chunk - keep;
  return true;
}

RecordsEnding PatchReader::ending() const {
  RecordsEnding e;
  e.at = offset_of(next_);
  e.left = static_cast<std::size_t>(end_ - next_);
  e.how = decode_record(next_, e.left).kind == RecordKind::End ? RecordsEnd::Clean : RecordsEnd::Cut;
  return e;
}

}  // namespace ovp
