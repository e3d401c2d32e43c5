/*
 * Carries out the slow side of the image's write-back area. A put that the header's fast path
 * can't take goes through put_across, which cuts it at block edges, writes the old span back
 * before moving to another block, and loads file bytes where a gap would open in the span. Changes
 * reach the file only through write_back, so close must succeed before the image counts as
 * written.
 */
#include "applier/image.h"

#include <algorithm>

#include "common/platform.h"

namespace ovp::applier {

bool ImageStream::open(const char* path) {
  file_ = open_file(path, "rb+");
  if (file_ == nullptr) return false;
  std::setvbuf(file_, nullptr, _IONBF, 0);
  base_ = 0;
  lo_ = hi_ = 0;
  loaded_ = false;
  read_failed_ = false;
  return true;
}

bool ImageStream::close() {
  if (file_ == nullptr) return true;
  bool ok = write_back();
  if (std::fclose(file_) != 0) ok = false;
  file_ = nullptr;
  loaded_ = false;
  return ok;
}

bool ImageStream::write_back() {
  if (lo_ == hi_) return true;
  const std::size_t n = hi_ - lo_;
  // The span is emptied even when the write fails, so a later close doesn't try the same bytes
  // again.
  const bool ok = write_at(file_, base_ + static_cast<std::int64_t>(lo_), area_ + lo_, n);
  lo_ = hi_ = 0;
  return ok;
}

// Reads the file's bytes into area_[from, to); past the file's end they are 0.
bool ImageStream::load(std::size_t from, std::size_t to) {
  if (from >= to) return true;
  const std::int64_t got = read_at(file_, base_ + static_cast<std::int64_t>(from), area_ + from, to - from);
  if (got < 0) {
    read_failed_ = true;
    return false;
  }
  // These zeros reach the file only if a later record beyond them stretches the span over them.
  std::memset(area_ + from + got, 0, to - from - static_cast<std::size_t>(got));
  return true;
}

bool ImageStream::put_across(std::int64_t offset, std::size_t size, const std::uint8_t* data,
                             std::uint8_t fill) {
  while (size > 0) {
    // The block that holds `offset`.
    const std::int64_t base = offset - offset % static_cast<std::int64_t>(kAreaSize);
    if (base != base_ || file_ == nullptr) {
      if (!write_back()) return false;
      base_ = base;
      // The bytes outside the span belonged to the block just left.
      loaded_ = false;
    }
    const auto at = static_cast<std::size_t>(offset - base);
    // With offset 65530 and size 10, the first pass takes 6 bytes at 65530 and the next takes 4 at
    // the start of block 65536.
    const std::size_t take = std::min(size, kAreaSize - at);

    // Grow the span; a gap between it and the new bytes takes the file's bytes.
    if (lo_ == hi_) {
      lo_ = at;
      hi_ = at + take;
    } else {
      // Touching is no gap: with a span of [100, 200), a put at 200 just extends it, while one at
      // 201 needs the file's byte 200.
      const bool gap = at > hi_ || at + take < lo_;
      if (gap && !loaded_) {
        // Loads around the span, never over it, because its bytes are newer than the file's.
        if (!load(0, lo_) || !load(hi_, kAreaSize)) return false;
        loaded_ = true;
      }
      lo_ = std::min(lo_, at);
      hi_ = std::max(hi_, at + take);
    }

    if (data) {
      std::memcpy(area_ + at, data, take);
      data += take;
    } else {
      std::memset(area_ + at, fill, take);
    }
    offset += static_cast<std::int64_t>(take);
    size -= take;
  }
  return true;
}

}  // namespace ovp::applier
