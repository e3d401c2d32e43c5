#include "format/preview.h"

#include <algorithm>
#include <cstring>

#include "format/records.h"

namespace ovp {

namespace {

// The window on an open image through which records are compared.
constexpr std::size_t kWindowSize = std::size_t{1} << 16;
// The patch buffer of preview_patch.
constexpr std::size_t kPatchBufferSize = std::size_t{1} << 16;

// Reads up to `size` bytes at `offset`; the count read, or -1 when a seek or
// a read failed.
std::int64_t read_at(std::FILE* file, std::int64_t offset, std::uint8_t* out, std::size_t size) {
  if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return -1;
  std::size_t got = 0;
  while (got < size) {
    const std::size_t n = std::fread(out + got, 1, size - got, file);
    got += n;
    if (std::ferror(file)) return -1;
    if (n == 0 || std::feof(file)) break;
  }
  return static_cast<std::int64_t>(got);
}

}  // namespace

PatchPreview::PatchPreview(std::FILE* image, std::int64_t image_size, std::int32_t target_size)
    : file_(image),
      image_size_(image_size),
      target_size_(target_size),
      comparing_(image_size == target_size),
      front_(new std::uint8_t[kBootChecksumEnd]),
      window_(new std::uint8_t[kWindowSize]) {}

PatchPreview::PatchPreview(const std::uint8_t* image, std::size_t image_size, std::int32_t target_size)
    : memory_(image),
      image_size_(static_cast<std::int64_t>(image_size)),
      target_size_(target_size),
      comparing_(image_size_ == target_size),
      front_(new std::uint8_t[kBootChecksumEnd]) {}

PatchPreview::~PatchPreview() = default;

// A record of `size` bytes at `offset`: `data`, or `size` times `fill`.
inline void PatchPreview::take(std::int32_t offset, std::size_t size, const std::uint8_t* data, std::uint8_t fill) {
  // Every offset must lie below 2^31, even that of a fill record of no
  // bytes, which writes nothing.
  if (offset < 0) {
    offsets_valid_ = false;
    return;
  }
  if (size == 0) return;
  const std::int64_t end = std::int64_t{offset} + static_cast<std::int64_t>(size);
  reach_ = std::max(reach_, end);

  // Does it stand in the image? Asked only while the answer can matter.
  if (comparing_) {
    const std::uint8_t* held = nullptr;
    if (end > image_size_) {
      held = nullptr;
    } else if (memory_) {
      held = memory_ + offset;
    } else if (offset >= window_at_ && end <= window_end_) {
      held = window_.get() + (offset - window_at_);
    } else {
      held = move_window(offset, size);
    }
    if (held == nullptr || !same(held, size, data, fill)) comparing_ = all_stand_ = false;
  }

  // Its bytes in the patched image's first megabyte, over what came before.
  if (offset < static_cast<std::int64_t>(kBootChecksumEnd)) put_in_front(offset, size, data, fill);
}

// True when the `size` bytes at `held` are `data`, or `fill` each.
inline bool PatchPreview::same(const std::uint8_t* held, std::size_t size, const std::uint8_t* data,
                               std::uint8_t fill) {
  // Records are short: a plain loop without a call, no early exit.
  unsigned differ = 0;
  if (data) {
    for (std::size_t i = 0; i < size; ++i) differ |= held[i] ^ data[i];
  } else {
    for (std::size_t i = 0; i < size; ++i) differ |= held[i] ^ fill;
  }
  return differ == 0;
}

void PatchPreview::put_in_front(std::int32_t offset, std::size_t size, const std::uint8_t* data, std::uint8_t fill) {
  if (!load_front()) return;
  const std::size_t n = std::min(size, kBootChecksumEnd - static_cast<std::size_t>(offset));
  if (data) {
    std::memcpy(front_.get() + offset, data, n);
  } else {
    std::memset(front_.get() + offset, fill, n);
  }
}

void PatchPreview::add(const DataRecord& record) { take(record.offset, record.length, record.data, 0); }

void PatchPreview::add(const FillRecord& record) {
  take(record.offset, record.repeat_count, nullptr, record.fill_byte);
}

// The patched image's first bytes before any record: the image's, cut to the
// TargetSize, then zeros.
bool PatchPreview::load_front() {
  if (front_loaded_) return !read_failed_;
  front_loaded_ = true;
  const std::int64_t keep =
      std::min({image_size_, std::int64_t{std::max(target_size_, 0)}, static_cast<std::int64_t>(kBootChecksumEnd)});
  const auto n = static_cast<std::size_t>(keep);
  std::memset(front_.get() + n, 0, kBootChecksumEnd - n);
  if (memory_) {
    if (n > 0) std::memcpy(front_.get(), memory_, n);
  } else if (read_at(file_, 0, front_.get(), n) != keep) {
    read_failed_ = true;
  }
  return !read_failed_;
}

// Moves the window on an open image to begin at `offset` (records mostly come
// in increasing order) and gives the `size` bytes there, or nullptr when they
// could not be read.
const std::uint8_t* PatchPreview::move_window(std::int64_t offset, std::size_t size) {
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kWindowSize, image_size_ - offset));
  const std::int64_t got = read_at(file_, offset, window_.get(), want);
  window_at_ = offset;
  window_end_ = got < 0 ? offset : offset + got;
  if (got < static_cast<std::int64_t>(size)) {
    read_failed_ = true;  // a read failed, or the image is shorter than it was said to be
    return nullptr;
  }
  return window_.get();
}

const std::uint8_t* PatchPreview::add_records(const std::uint8_t* p, const std::uint8_t* end) {
  for (;;) {
    const DecodedRecord r = decode_record(p, static_cast<std::size_t>(end - p));
    if (r.kind == RecordKind::Data) {
      take(r.data.offset, r.data.length, r.data.data, 0);
    } else if (r.kind == RecordKind::Fill) {
      take(r.fill.offset, r.fill.repeat_count, nullptr, r.fill.fill_byte);
    } else {
      return p;
    }
    p += r.size;
  }
}

PreviewResult PatchPreview::finish() {
  PreviewResult result;
  result.applies = offsets_valid_ && target_size_ >= 0;
  result.patched_size = std::max<std::int64_t>(target_size_, reach_);
  if (result.applies && load_front()) {
    const auto size = static_cast<std::size_t>(std::min<std::int64_t>(result.patched_size, kBootChecksumEnd));
    result.boot = boot_facts(front_.get(), size);
  }
  // Every record within the image, which has the TargetSize: none reaches past it.
  result.already_holds = result.applies && all_stand_ && image_size_ == target_size_;
  result.read_failed = read_failed_;
  if (read_failed_) result.already_holds = false;
  return result;
}

bool preview_patch(std::FILE* image, std::int64_t image_size, std::FILE* patch, PreviewResult* result) {
  // The front: only the TargetSize matters here.
  std::uint8_t front[kFixedPartSize];
  if (read_at(patch, 0, front, kFixedPartSize) != static_cast<std::int64_t>(kFixedPartSize)) return false;
  PatchPreview preview(image, image_size, get_le32(front + kFixedPartSize - kTargetSizeSize));

  // The records, through a fixed buffer: what is left after the whole ones
  // is moved to the front and completed by the next read.
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kPatchBufferSize]);
  std::size_t held = 0;
  for (;;) {
    const std::size_t n = std::fread(buffer.get() + held, 1, kPatchBufferSize - held, patch);
    held += n;
    if (std::ferror(patch)) return false;
    const bool ended = n == 0 || std::feof(patch);
    const std::uint8_t* const rest = preview.add_records(buffer.get(), buffer.get() + held);
    held -= static_cast<std::size_t>(rest - buffer.get());
    std::memmove(buffer.get(), rest, held);
    if (ended) break;
  }
  // Four bytes or more after the last whole record: a record cut short.
  if (held >= kOffsetSize) return false;
  *result = preview.finish();
  return true;
}

}  // namespace ovp
