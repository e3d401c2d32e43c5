// The records, from the end of the fixed front to the end of the patch.
//
// First pass: the whole patch is read before the image changes. Every record
// must be whole and name an offset below 2^31, and a patch that carries a CRC
// must match it; a patch that fails changes nothing. Second pass: each record
// is written into the image at its own offset, in file order.
//
// Both passes walk the chain of records in the patch buffer, which always
// holds a record whole unless the patch ends inside it. Far from the end of
// the held bytes no record can run past them, so there the walk checks
// nothing but where the next record begins.
#include <algorithm>

#include "applier/applier.h"
#include "applier/messages.h"
#include "format/ovp_format.h"

namespace ovp::applier {

namespace {

// A hint that a branch is seldom taken: the walks keep fill records off the
// path of the chain of data records, whose next start hangs on nothing but
// the length byte.
#if defined(__GNUC__) || defined(__clang__)
#define OVP_SELDOM(condition) __builtin_expect(!!(condition), 0)
#else
#define OVP_SELDOM(condition) (condition)
#endif

// The longest record, and the bytes a walk may look at in one step.
constexpr std::size_t kMaxRecordSize = kDataRecordHeaderSize + kMaxDataLength;
constexpr std::size_t kStep = kMaxRecordSize + kFillRecordSize;
static_assert(kStep <= kPatchHoldLimit, "a step must fit in what the patch buffer holds");

// The size of the record that begins at `p`, from its length byte.
inline std::size_t record_size(const std::uint8_t* p) {
  const std::size_t length = p[kOffsetSize];
  return length > 0 ? kDataRecordHeaderSize + length : kFillRecordSize;
}

// Walks the whole records in [p, end) with `w`: w.each(p) takes the record at
// `p` and returns its size; w.run(p, far, length) takes the records of
// `length` data bytes from `p` on, while they begin at or before `far`, and
// returns where the first one it did not take begins (it may take none).
// Returns where the first record that is not whole (or the end) begins.
//
// Each record's start hangs on the length byte of the one before, a load the
// processor must wait for. Once four data records in a row have had one
// length, the next ones are taken to have it too: the run steps by a fixed
// size and only compares each length byte, a branch that the processor
// predicts, so it goes on to the next record without waiting for the load.
// One-byte edits all over an image and long rewritten stretches come as such
// runs; records of mixed lengths pay a compare and a counter, off the chain.
template <typename Walker>
inline const std::uint8_t* walk(const std::uint8_t* p, const std::uint8_t* const end, Walker& w) {
  // Far from the end: a record of any size ends before it, and so does the
  // next one's header.
  if (end - p >= static_cast<std::ptrdiff_t>(kStep)) {
    const std::uint8_t* const far = end - kStep;
    // The last four lengths, a byte each: kept by a shift, not by branches,
    // which mixed lengths would send the wrong way half the time.
    std::uint32_t seen = 0;
    while (p <= far) {
      const std::size_t length = p[kOffsetSize];
      seen = seen << 8 | static_cast<std::uint32_t>(length);
      if (OVP_SELDOM(seen == static_cast<std::uint32_t>(length) * 0x01010101u) && length != 0) {
        p = w.run(p, far, length);
        seen = 0;
        continue;
      }
      p += w.each(p);
    }
  }
  // Near the end: every record checked whole.
  while (end - p >= static_cast<std::ptrdiff_t>(kDataRecordHeaderSize)) {
    const std::size_t size = record_size(p);
    if (static_cast<std::size_t>(end - p) < size) break;
    w.each(p);
    p += size;
  }
  return p;
}

// What the first pass finds, record by record.
struct Survey {
  std::int32_t offsets = 0;  // every offset, or-ed: negative when one is
  std::int64_t reach = 0;    // the furthest end of a record that writes bytes

  std::size_t each(const std::uint8_t* p) {
    const std::int32_t offset = get_le32(p);
    const std::size_t length = p[kOffsetSize];
    offsets |= offset;
    if (OVP_SELDOM(length == 0)) {
      const std::size_t count = p[kDataRecordHeaderSize + 1];
      if (count > 0) reach = std::max(reach, std::int64_t{offset} + static_cast<std::int64_t>(count));
      return kFillRecordSize;
    }
    reach = std::max(reach, std::int64_t{offset} + static_cast<std::int64_t>(length));
    return kDataRecordHeaderSize + length;
  }
  // A run of one length: its furthest end is that of its highest offset.
  const std::uint8_t* run(const std::uint8_t* p, const std::uint8_t* const far, const std::size_t length) {
    const std::size_t size = kDataRecordHeaderSize + length;
    std::int32_t ored = 0, top = get_le32(p);
    do {
      const std::int32_t offset = get_le32(p);
      ored |= offset;
      top = std::max(top, offset);
      p += size;
    } while (p <= far && p[kOffsetSize] == length);
    offsets |= ored;
    reach = std::max(reach, std::int64_t{top} + static_cast<std::int64_t>(length));
    return p;
  }
  const std::uint8_t* walk_buffer(const std::uint8_t* p, const std::uint8_t* end) {
    Survey s = *this;
    p = walk(p, end, s);
    *this = s;
    return p;
  }
};

// Walks every record of the patch from its position to its end, with
// `each.walk_buffer()` over the whole records that the buffer holds each
// time. Returns the count of bytes left after the last whole record: fewer
// than four end the records; four or more are a record cut short.
template <typename Each>
std::size_t walk_records(Each& each) {
  for (;;) {
    std::size_t available = 0;
    const std::uint8_t* const p = patch_peek(kStep, &available);
    const std::uint8_t* const q = each.walk_buffer(p, p + available);
    patch_skip(static_cast<std::size_t>(q - p));
    if (patch_ended()) return available - static_cast<std::size_t>(q - p);
  }
}

// A record that the fast path refuses, put byte-exact; the cursor is handed
// back to the image and taken again around it.
ImageStream::Cursor put_slowly(const ImageStream::Cursor& cursor, std::int32_t offset, std::size_t size,
                               const std::uint8_t* data, std::uint8_t fill) {
  ImageStream& image = state.image;
  image.resume(cursor);
  // Offsets of 2^31 and above read as negative: no file position can be set there.
  if (offset < 0) fail(msg::kSeekFailed);
  if (!image.put(offset, size, data, fill)) fail(image.read_failed() ? msg::kReadFailed : msg::kWriteFailed);
  return image.cursor();
}

// Every record written into the image through a cursor, or put_slowly where
// the cursor refuses it.
struct Writer {
  ImageStream::Cursor& c;

  std::size_t each(const std::uint8_t* r) {
    const std::int32_t offset = get_le32(r);
    const std::size_t length = r[kOffsetSize];
    if (OVP_SELDOM(length == 0)) {
      const std::uint8_t count = r[kDataRecordHeaderSize + 1], fill = r[kDataRecordHeaderSize];
      if (count > 0 && !c.put(offset, count, nullptr, fill)) c = put_slowly(c, offset, count, nullptr, fill);
      return kFillRecordSize;
    }
    if (OVP_SELDOM(!c.put(offset, length, r + kDataRecordHeaderSize, 0)))
      c = put_slowly(c, offset, length, r + kDataRecordHeaderSize, 0);
    return kDataRecordHeaderSize + length;
  }
  // A run of one length, as far as the cursor takes it; the record it
  // refuses goes through each().
  const std::uint8_t* run(const std::uint8_t* p, const std::uint8_t* const far, const std::size_t length) {
    if (length == 1) {
      do {
        if (!c.put_byte(get_le32(p), p[kDataRecordHeaderSize])) break;
        p += kDataRecordHeaderSize + 1;
      } while (p <= far && p[kOffsetSize] == 1);
      return p;
    }
    const std::size_t size = kDataRecordHeaderSize + length;
    do {
      if (!c.put(get_le32(p), length, p + kDataRecordHeaderSize, 0)) break;
      p += size;
    } while (p <= far && p[kOffsetSize] == length);
    return p;
  }
};

// The cursor lives in the walk's locals for one buffer's worth of records and
// is handed back to the image before the buffer moves on (a refill may end
// the run).
struct Applier {
  static const std::uint8_t* walk_buffer(const std::uint8_t* p, const std::uint8_t* end) {
    ImageStream::Cursor cursor = state.image.cursor();
    Writer w{cursor};
    p = walk(p, end, w);
    state.image.resume(cursor);
    return p;
  }
};

}  // namespace

std::int64_t check_records() {
  // The front once more, for the CRC and the integrity field.
  patch_rewind();
  std::uint8_t front[kFixedPartSize];
  patch_read_field(front, sizeof front);
  const std::uint8_t* const integrity = front + kIntegrityCrcOffset;
  const bool has_crc = front[kIntegrityMarkerOffset] == kIntegrityMarker &&
                       (integrity[0] | integrity[1] | integrity[2] | integrity[3]) != 0;
  if (has_crc) patch_keep_crc();
  const std::int32_t target_size = get_le32(front + kFixedPartSize - kTargetSizeSize);

  // The records, to the end of the patch.
  Survey s;
  const std::size_t left = walk_records(s);
  patch_drain();

  // A patch whose bytes are not those it was made with is corrupt, whether it
  // was cut or changed; without a CRC, the first fault of the records decides:
  // a record cut short can only be the last.
  if (has_crc && static_cast<std::uint32_t>(get_le32(integrity)) != patch_crc()) fail(msg::kPatchCorrupt);
  if (s.offsets < 0) fail(msg::kSeekFailed);
  if (left >= kOffsetSize) fail(msg::kPatchTruncated);

  // Back to the TargetSize, for the size adjustment and the second pass.
  patch_rewind();
  patch_read_field(front, kFixedPartSize - kTargetSizeSize);
  return std::max<std::int64_t>(target_size, s.reach);
}

void apply_records() {
  Applier apply;
  const std::size_t left = walk_records(apply);
  // The patch has changed since the first pass.
  if (left >= kOffsetSize) fail(msg::kPatchTruncated);
}

}  // namespace ovp::applier
