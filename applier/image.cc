// The image is changed through one write-back area of fixed size over an
// aligned block of the file. Records that fall into the block are copied into
// it; the span they cover, with the file's own bytes in the gaps between them,
// is written back in one piece when a record falls into another block or the
// image is closed. So every byte lands where the records say, later records
// win, and the file grows only up to the last byte that a record wrote.
#include <algorithm>
#include <cstring>

#include "applier/applier.h"
#include "common/platform.h"

namespace ovp::applier {

std::FILE* image_stream = nullptr;

namespace {

constexpr std::size_t kImageAreaSize = 64 * 1024;

std::uint8_t area[kImageAreaSize];
std::int64_t area_base = -1;   // file offset of area[0], a multiple of the area size
std::size_t dirty_lo = 0;      // the span to write back: area[dirty_lo, dirty_hi)
std::size_t dirty_hi = 0;
bool area_loaded = false;      // the area also holds the file's bytes outside the span

bool write_back() {
  if (dirty_lo == dirty_hi) return true;
  const std::size_t n = dirty_hi - dirty_lo;
  const bool ok = seek_to(image_stream, area_base + static_cast<std::int64_t>(dirty_lo)) &&
                  std::fwrite(area + dirty_lo, 1, n, image_stream) == n;
  dirty_lo = dirty_hi = 0;
  return ok;
}

// Reads the file's bytes into area[from, to); past the file's end they are 0.
bool load(std::size_t from, std::size_t to) {
  if (from >= to) return true;
  if (!seek_to(image_stream, area_base + static_cast<std::int64_t>(from))) return false;
  std::size_t got = 0;
  while (got < to - from) {
    const std::size_t n = std::fread(area + from + got, 1, to - from - got, image_stream);
    if (n == 0) break;
    got += n;
  }
  if (std::ferror(image_stream)) return false;
  std::memset(area + from + got, 0, to - from - got);
  return true;
}

}  // namespace

bool image_open(const char* path) {
  image_stream = open_file(path, "rb+");
  if (image_stream == nullptr) return false;
  std::setvbuf(image_stream, nullptr, _IONBF, 0);
  area_base = -1;
  dirty_lo = dirty_hi = 0;
  area_loaded = false;
  return true;
}

bool image_close() {
  if (image_stream == nullptr) return true;
  bool ok = write_back();
  if (std::fclose(image_stream) != 0) ok = false;
  image_stream = nullptr;
  area_base = -1;
  return ok;
}

bool image_put(std::int64_t offset, std::size_t size, const std::uint8_t* data, std::uint8_t fill) {
  while (size > 0) {
    // The block that holds `offset`.
    const std::int64_t base = offset - offset % static_cast<std::int64_t>(kImageAreaSize);
    if (base != area_base) {
      if (!write_back()) return false;
      area_base = base;
      area_loaded = false;
    }
    const std::size_t at = static_cast<std::size_t>(offset - base);
    const std::size_t take = std::min(size, kImageAreaSize - at);

    // Grow the span; a gap between it and the new bytes takes the file's bytes.
    if (dirty_lo == dirty_hi) {
      dirty_lo = at;
      dirty_hi = at + take;
    } else {
      const bool gap = at > dirty_hi || at + take < dirty_lo;
      if (gap && !area_loaded) {
        if (!load(0, dirty_lo) || !load(dirty_hi, kImageAreaSize)) return false;
        area_loaded = true;
      }
      dirty_lo = std::min(dirty_lo, at);
      dirty_hi = std::max(dirty_hi, at + take);
    }

    if (data) {
      std::memcpy(area + at, data, take);
      data += take;
    } else {
      std::memset(area + at, fill, take);
    }
    offset += static_cast<std::int64_t>(take);
    size -= take;
  }
  return true;
}

}  // namespace ovp::applier
