#include "programs/ovpfix/image.h"

#include <algorithm>

#include "common/platform.h"

namespace ovp::applier {

bool ImageStream::open(const char* path, Layout layout) {
  reset();
  file_ = open_file(path, "rb+");
  if (file_ == nullptr) return false;
  std::setvbuf(file_, nullptr, _IONBF, 0);
  file_bytes_ = buffers_ + file_bytes_at(layout);
  return true;
}

void ImageStream::reset() {
  file_ = nullptr;
  base_ = 0;
  lo_ = hi_ = 0;
  copied_from_ = kAreaSize;
  read_failed_ = false;
  header_mask_ = 0;
}

bool ImageStream::close() {
  if (file_ == nullptr) return true;
  // The header only once every other byte is in.
  bool ok = write_back() && write_header();
  if (std::fclose(file_) != 0) ok = false;
  file_ = nullptr;
  return ok;
}

bool ImageStream::close_unfinished() {
  header_mask_ = 0;
  return close();
}

bool ImageStream::write_back() {
  if (lo_ == hi_) return true;
  // area_[x] goes to file offset base_ + x, both alike modulo a page.
  const bool ok = write_at(file_, base_ + static_cast<std::int64_t>(lo_), area_ + lo_, hi_ - lo_);
  lo_ = hi_ = 0;
  return ok;
}

// One write from the first to the last held-back byte; the bytes between that
// no record wrote keep the file's (0 past its end, as a gap would hold).
bool ImageStream::write_header() {
  if (header_mask_ == 0) return true;
  std::size_t from = 0, to = kHeaderSize;
  while ((header_mask_ >> from & 1) == 0) ++from;
  while ((header_mask_ >> (to - 1) & 1) == 0) --to;
  std::uint8_t bytes[kHeaderSize] = {};
  if (read_at(file_, 0, bytes, kHeaderSize) < 0) {
    read_failed_ = true;
    return false;
  }
  for (std::size_t x = from; x < to; ++x)
    if (header_mask_ >> x & 1) bytes[x] = header_[x];
  header_mask_ = 0;
  return write_at(file_, static_cast<std::int64_t>(from), bytes + from, to - from);
}

// Makes file_bytes_, and area_ outside the span, hold the block's bytes from
// `from` on (0 past the file's end), reading only those not held yet.
bool ImageStream::copy_file_bytes(std::size_t from) {
  if (from >= copied_from_) return true;
  const std::size_t to = copied_from_;
  // file_bytes_[x] comes from file offset base_ + x, both alike modulo a page.
  const std::int64_t got = read_at(file_, base_ + static_cast<std::int64_t>(from), file_bytes_ + from, to - from);
  if (got < 0) {
    read_failed_ = true;
    return false;
  }
  std::memset(file_bytes_ + from + got, 0, to - from - static_cast<std::size_t>(got));
  if (lo_ == hi_ || to <= lo_) {
    std::memcpy(area_ + from, file_bytes_ + from, to - from);
  } else {
    // Around the span, which the records hold.
    if (from < lo_) std::memcpy(area_ + from, file_bytes_ + from, lo_ - from);
    if (hi_ < to) std::memcpy(area_ + hi_, file_bytes_ + hi_, to - hi_);
  }
  copied_from_ = from;
  return true;
}

// Byte-exact: area_[lo_, hi_) stays the block as the records so far make it.
bool ImageStream::put_in_block(std::size_t at, std::size_t size, const std::uint8_t* data, std::uint8_t fill) {
  const std::size_t to = at + size;
  if (lo_ == hi_) {
    lo_ = hi_ = at;
  } else if (at > hi_) {
    // The gap after the span takes the file's bytes.
    if (!copy_file_bytes(hi_)) return false;
  } else if (to < lo_) {
    // And so does the gap before it.
    if (!copy_file_bytes(to)) return false;
  }
  if (data)
    std::memcpy(area_ + at, data, size);
  else
    std::memset(area_ + at, fill, size);
  lo_ = std::min(lo_, at);
  hi_ = std::max(hi_, to);
  return true;
}

bool ImageStream::put(std::int64_t offset, std::size_t size, const std::uint8_t* data, std::uint8_t fill) {
  if (offset < 0) return false;
  // The header's bytes are held back for close().
  if (offset < static_cast<std::int64_t>(kHeaderSize) && size > 0) {
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t take = std::min(size, kHeaderSize - at);
    for (std::size_t i = 0; i < take; ++i) {
      header_[at + i] = data ? data[i] : fill;
      header_mask_ |= std::uint64_t{1} << (at + i);
    }
    if (data) data += take;
    offset += static_cast<std::int64_t>(take);
    size -= take;
  }
  while (size > 0) {
    // The block that holds `offset`.
    const std::int64_t base = offset - offset % static_cast<std::int64_t>(kAreaSize);
    if (base != base_) {
      if (!write_back()) return false;
      base_ = base;
      copied_from_ = kAreaSize;
    }
    const auto at = static_cast<std::size_t>(offset - base);
    const std::size_t take = std::min(size, kAreaSize - at);
    if (!put_in_block(at, take, data, fill)) return false;
    if (data) data += take;
    offset += static_cast<std::int64_t>(take);
    size -= take;
  }
  return true;
}

}  // namespace ovp::applier
