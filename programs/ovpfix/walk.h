// The walks over the chain of records in the OVP reader's spans, for both
// passes of the applier (records.cc), each speed-up beside its plain reference
// so that tests can hold one against the other:
//
//   walk            runs of one length taken in fixed steps  plain: walk_plain
//   walk_in_locals  the walker's state kept in locals        plain: walk
//   Writer          the image's 16-byte copy cursor          plain: PlainWriter
//
// A walker `w` has w.each(p), which takes the whole record at `p` and returns
// its size, and, for walk, w.run(p, far, length), which takes the records of
// `length` data bytes from `p` on while they begin at or before `far` and
// returns where the first one it did not take begins (it may take none).
#ifndef OVP_PROGRAMS_OVPFIX_WALK_H_
#define OVP_PROGRAMS_OVPFIX_WALK_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "programs/ovpfix/applier.h"
#include "programs/ovpfix/image.h"
#include "formats/ovp/records.h"

namespace ovp::applier {

// A hint that a branch is seldom taken: the walks keep fill records off the
// path of the chain of data records, whose next start hangs on nothing but
// the length byte.
#if defined(__GNUC__) || defined(__clang__)
#define OVP_SELDOM(condition) __builtin_expect(!!(condition), 0)
#else
#define OVP_SELDOM(condition) (condition)
#endif

// The bytes a walk may look at in one step far from the end: a record of any
// size, and the next one's header.
inline constexpr std::size_t kWalkStep = kMaxRecordSize + kFillRecordSize;
static_assert(kWalkStep <= kCarryRoom, "what a walk leaves must fit before the reader's next chunk");

// Walks the whole records in [p, end) with w.each, each checked whole.
// Returns where the first record that is not whole (or the end) begins.
template <typename Walker>
inline const std::uint8_t* walk_plain(const std::uint8_t* p, const std::uint8_t* const end, Walker& w) {
  while (end - p >= static_cast<std::ptrdiff_t>(kDataRecordHeaderSize)) {
    const std::size_t size = record_size(p);
    if (static_cast<std::size_t>(end - p) < size) break;
    w.each(p);
    p += size;
  }
  return p;
}

// As walk_plain, with runs of one length taken by w.run far from the end.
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
  // Far from the end no record, nor the next one's header, runs past it.
  if (end - p >= static_cast<std::ptrdiff_t>(kWalkStep)) {
    const std::uint8_t* const far = end - kWalkStep;
    // The last four lengths, a byte each: kept by a shift, not by branches,
    // which mixed lengths would send the wrong way half the time.
    std::uint32_t seen = 0;
    while (p <= far) {
      const std::size_t length = record_length(p);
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
  return walk_plain(p, end, w);
}

// As walk, with the walker's state copied into a local for the walk and back
// after it: the compiler keeps a local's fields in registers across the loop,
// where it would store those of a walker that others can reach at every step.
template <typename Walker>
inline const std::uint8_t* walk_in_locals(const std::uint8_t* p, const std::uint8_t* const end, Walker& w) {
  Walker local = w;
  p = walk(p, end, local);
  w = local;
  return p;
}

// What the first pass finds, record by record.
struct Survey {
  std::int32_t offsets = 0;  // every offset, or-ed: negative when one is
  std::int64_t reach = 0;    // the furthest end of a record that writes bytes

  std::size_t each(const std::uint8_t* p) {
    const std::int32_t offset = record_offset(p);
    const std::size_t length = record_length(p);
    offsets |= offset;
    if (OVP_SELDOM(length == 0)) {
      const std::size_t count = fill_count(p);
      if (count > 0) reach = std::max(reach, std::int64_t{offset} + static_cast<std::int64_t>(count));
      return kFillRecordSize;
    }
    reach = std::max(reach, std::int64_t{offset} + static_cast<std::int64_t>(length));
    return kDataRecordHeaderSize + length;
  }
  // A run of one length: its furthest end is that of its highest offset.
  const std::uint8_t* run(const std::uint8_t* p, const std::uint8_t* const far, const std::size_t length) {
    const std::size_t size = kDataRecordHeaderSize + length;
    std::int32_t ored = 0, top = record_offset(p);
    do {
      const std::int32_t offset = record_offset(p);
      ored |= offset;
      top = std::max(top, offset);
      p += size;
    } while (p <= far && record_length(p) == length);
    offsets |= ored;
    reach = std::max(reach, std::int64_t{top} + static_cast<std::int64_t>(length));
    return p;
  }
};

// Puts a record into the image byte-exact, for one that the cursor refuses:
// the cursor is handed back to the image and taken again around it. A negative
// offset ends the run with "Seek Failed", a failed read or write with its
// message.
ImageStream::Cursor put_slowly(ImageStream& image, const ImageStream::Cursor& cursor, std::int32_t offset,
                               std::size_t size, const std::uint8_t* data, std::uint8_t fill);

// Every record written into the image through a cursor, or put_slowly where
// the cursor refuses it.
struct Writer {
  ImageStream& image;
  ImageStream::Cursor& c;

  std::size_t each(const std::uint8_t* r) {
    const std::int32_t offset = record_offset(r);
    const std::size_t length = record_length(r);
    if (OVP_SELDOM(length == 0)) {
      const std::uint8_t count = fill_count(r), fill = fill_byte(r);
      if (count > 0 && !c.put(offset, count, nullptr, fill)) c = put_slowly(image, c, offset, count, nullptr, fill);
      return kFillRecordSize;
    }
    if (OVP_SELDOM(!c.put(offset, length, record_data(r), 0)))
      c = put_slowly(image, c, offset, length, record_data(r), 0);
    return kDataRecordHeaderSize + length;
  }
  // A run of one length, as far as the cursor takes it; the record it
  // refuses goes through each().
  const std::uint8_t* run(const std::uint8_t* p, const std::uint8_t* const far, const std::size_t length) {
    if (length == 1) {
      do {
        if (!c.put_byte(record_offset(p), *record_data(p))) break;
        p += kDataRecordHeaderSize + 1;
      } while (p <= far && record_length(p) == 1);
      return p;
    }
    const std::size_t size = kDataRecordHeaderSize + length;
    do {
      if (!c.put(record_offset(p), length, record_data(p), 0)) break;
      p += size;
    } while (p <= far && record_length(p) == length);
    return p;
  }
};

// Walks [p, end) with a Writer on the image's cursor, held in locals for the
// walk and handed back to the image at its end.
inline const std::uint8_t* write_records(ImageStream& image, const std::uint8_t* p, const std::uint8_t* end) {
  ImageStream::Cursor cursor = image.cursor();
  Writer w{image, cursor};
  p = walk(p, end, w);
  image.resume(cursor);
  return p;
}

// The plain reference of write_records' cursor: every record through
// ImageStream::put. False (and the record not written) where put fails.
struct PlainWriter {
  ImageStream& image;
  bool ok = true;

  std::size_t each(const std::uint8_t* r) {
    const std::size_t length = record_length(r);
    if (length == 0)
      ok = image.put(record_offset(r), fill_count(r), nullptr, fill_byte(r)) && ok;
    else
      ok = image.put(record_offset(r), length, record_data(r), 0) && ok;
    return record_size(r);
  }
};

}  // namespace ovp::applier

#endif  // OVP_PROGRAMS_OVPFIX_WALK_H_
