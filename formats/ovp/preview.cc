#include "formats/ovp/preview.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/ovp/reader.h"
#include "formats/ovp/records.h"

namespace ovp {

namespace {

// The window on an open image through which records are compared. It begins
// on a page of the file and stays page-aligned in memory (the kernel copies
// several times slower between addresses that are not), and is followed by
// kSlack bytes that a comparison may load but never counts.
constexpr std::size_t kWindowSize = std::size_t{1} << 18;
constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kSlack = 16;

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// 16 bytes of ones, then 16 of zeros: the 16 bytes at kMask + 16 - n keep a
// word's first n bytes, in memory order whatever the machine's byte order.
alignas(32) constexpr std::uint8_t kMask[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// True when the `size` bytes at `held` are `data`, or `fill` each, taken 16
// bytes at a time: a record of fewer than 16 bytes is compared through a
// mask, so 16 bytes must be readable at `held` and at `data` (records of
// mixed lengths would cost a mispredicted branch each in a loop of bytes).
inline bool same_wide(const std::uint8_t* held, std::size_t size, const std::uint8_t* data, std::uint8_t fill) {
  const std::uint64_t fill_word = fill * std::uint64_t{0x0101010101010101};
  auto differ = [&](std::size_t at) {
    const std::uint64_t a = data ? load64(data + at) : fill_word, b = data ? load64(data + at + 8) : fill_word;
    return (load64(held + at) ^ a) | (load64(held + at + 8) ^ b);
  };
  if (size <= 16) {
    const std::uint8_t* mask = kMask + 16 - size;
    const std::uint64_t a = data ? load64(data) : fill_word, b = data ? load64(data + 8) : fill_word;
    return (((load64(held) ^ a) & load64(mask)) | ((load64(held + 8) ^ b) & load64(mask + 8))) == 0;
  }
  std::uint64_t d = differ(size - 16);  // the last 16, which the steps may overlap
  for (std::size_t at = 0; at + 16 < size; at += 16) d |= differ(at);
  return d == 0;
}

}  // namespace

PatchPreview::PatchPreview(std::FILE* image, std::int64_t image_size, std::int32_t target_size)
    : file_(image),
      image_size_(image_size),
      target_size_(target_size),
      comparing_(image_size == target_size),
      front_(new std::uint8_t[kBootChecksumEnd]),
      window_memory_(new std::uint8_t[kPageSize + kWindowSize + kSlack]()) {
  const auto at = reinterpret_cast<std::uintptr_t>(window_memory_.get());
  window_ = window_memory_.get() + (kPageSize - at % kPageSize) % kPageSize;
}

PatchPreview::PatchPreview(const std::uint8_t* image, std::size_t image_size, std::int32_t target_size)
    : memory_(image),
      image_size_(static_cast<std::int64_t>(image_size)),
      target_size_(target_size),
      comparing_(image_size_ == target_size),
      front_(new std::uint8_t[kBootChecksumEnd]) {}

PatchPreview::~PatchPreview() = default;

// A record of `size` bytes at `offset`: `data`, or `size` times `fill`.
// With `wide`, 16 bytes are readable at `data` however short the record.
inline void PatchPreview::take(std::int32_t offset, std::size_t size, const std::uint8_t* data, std::uint8_t fill,
                               bool wide) {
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
    // The window's slack makes 16 bytes readable at any record in it; an
    // image in memory has them short of its last 16.
    const std::uint8_t* held = nullptr;
    if (end > image_size_) {
      held = nullptr;
    } else if (memory_) {
      held = memory_ + offset;
      wide = wide && offset + static_cast<std::int64_t>(kSlack) <= image_size_;
    } else if (offset >= window_at_ && end <= window_end_) {
      held = window_ + (offset - window_at_);
    } else {
      held = move_window(offset, size);
    }
    if (held == nullptr || !(wide ? same_wide(held, size, data, fill) : same(held, size, data, fill)))
      comparing_ = all_stand_ = false;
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

void PatchPreview::use_image_boot(const BootFacts& facts) { image_boot_ = &facts; }

void PatchPreview::add(const DataRecord& record) { take(record.offset, record.length, record.data, 0, false); }

void PatchPreview::add(const FillRecord& record) {
  take(record.offset, record.repeat_count, nullptr, record.fill_byte, true);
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
  } else if (const std::int64_t got = read_with_stdio(file_, 0, front_.get(), n); got != keep) {
    read_failed(got);
  }
  return !read_failed_;
}

// A read of the image that gave `got` bytes, fewer than it should have (-1: it
// failed). The first one's errno is kept: later calls may change errno.
void PatchPreview::read_failed(std::int64_t got) {
  if (!read_failed_) read_errno_ = got < 0 ? errno : 0;
  read_failed_ = true;
}

// Moves the window on an open image to begin on the page of `offset`
// (records mostly come in increasing order) and gives the `size` bytes at
// `offset`, or nullptr when they could not be read.
const std::uint8_t* PatchPreview::move_window(std::int64_t offset, std::size_t size) {
  const std::int64_t from = offset - offset % static_cast<std::int64_t>(kPageSize);
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kWindowSize, image_size_ - from));
  const std::int64_t got = read_with_stdio(file_, from, window_, want);
  window_at_ = from;
  window_end_ = got < 0 ? from : from + got;
  if (got < offset - from + static_cast<std::int64_t>(size)) {
    read_failed(got);  // a read failed, or the image is shorter than it was said to be
    return nullptr;
  }
  return window_ + (offset - from);
}

const std::uint8_t* PatchPreview::add_records(const std::uint8_t* p, const std::uint8_t* end) {
  // While the longest record and 16 bytes more are held, every record is
  // whole and its data can be taken 16 bytes at a time.
  while (end - p >= static_cast<std::ptrdiff_t>(kMaxRecordSize + kSlack)) {
    const std::size_t length = record_length(p);
    if (length > 0) {
      take(record_offset(p), length, record_data(p), 0, true);
      p += kDataRecordHeaderSize + length;
    } else {
      take(record_offset(p), fill_count(p), nullptr, fill_byte(p), true);
      p += kFillRecordSize;
    }
  }
  for (;;) {
    const DecodedRecord r = decode_record(p, static_cast<std::size_t>(end - p));
    if (r.kind == RecordKind::Data) {
      take(r.data.offset, r.data.length, r.data.data, 0, end - r.data.data >= static_cast<std::ptrdiff_t>(kSlack));
    } else if (r.kind == RecordKind::Fill) {
      take(r.fill.offset, r.fill.repeat_count, nullptr, r.fill.fill_byte, true);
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
  // The patched image's first bytes are the image's own when no record wrote
  // there (front_ is loaded for the first one that does) and neither the
  // TargetSize nor the records' reach move its end within them.
  const auto end = static_cast<std::int64_t>(kBootChecksumEnd);
  const std::int64_t held = std::min(image_size_, end);
  const bool front_as_is = !front_loaded_ && std::min<std::int64_t>(target_size_, end) >= held &&
                           std::min(result.patched_size, end) == held;
  if (result.applies && front_as_is && image_boot_) {
    result.boot = *image_boot_;
  } else if (result.applies && load_front()) {
    const auto size = static_cast<std::size_t>(std::min(result.patched_size, end));
    result.boot = boot_facts(front_.get(), size);
  }
  // Every record within the image, which has the TargetSize: none reaches past it.
  result.already_holds = result.applies && all_stand_ && image_size_ == target_size_;
  result.read_failed = read_failed_;
  result.read_errno = read_errno_;
  if (read_failed_) result.already_holds = false;
  return result;
}

bool preview_patch(std::FILE* image, std::int64_t image_size, std::FILE* patch, PreviewResult* result) {
  const std::unique_ptr<ReadBuffer> buffer(new ReadBuffer);
  PatchReader reader;
  reader.open(patch, *buffer);
  // The front: only the TargetSize matters here.
  std::uint8_t front[kFixedPartSize];
  if (!reader.rewind() || reader.read(front, kFixedPartSize) != kFixedPartSize) return false;
  PatchPreview preview(image, image_size, get_le32(front + kTargetSizeOffset));
  const RecordsEnding ending = walk_records(
      reader, [&preview](const std::uint8_t* p, const std::uint8_t* end) { return preview.add_records(p, end); });
  if (ending.how != RecordsEnd::Clean) return false;
  *result = preview.finish();
  return true;
}

}  // namespace ovp
