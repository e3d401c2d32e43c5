// The records, from the end of the fixed front to the end of the patch.
//
// First pass: the whole patch is read before the image changes. Every record
// must be whole and name an offset below 2^31, and a patch that carries a CRC
// must match it; a patch that fails changes nothing. Second pass: each record
// is written into the image at its own offset, in file order.
//
// Both passes take whole records that the patch buffer holds straight from
// it; a record that straddles a refill, and the end of the patch, go field by
// field.
#include <algorithm>
#include <cstring>

#include "applier/applier.h"
#include "applier/messages.h"
#include "format/crc32.h"
#include "format/ovp_format.h"

namespace ovp::applier {

namespace {

// The size of the record that begins at `p`, from its length byte.
inline std::size_t record_size(const std::uint8_t* p) {
  const std::uint8_t length = p[kOffsetSize];
  return length > 0 ? kDataRecordHeaderSize + length : kFillRecordSize;
}

// What the first pass has found.
struct Survey {
  const char* fault = nullptr;  // the first fault in file order, if any
  std::int64_t reach = 0;       // the furthest end of a record that writes bytes
};

// Notes one record's offset and the count of bytes it writes.
inline void survey(Survey& s, std::int32_t offset, std::size_t count) {
  if (offset < 0 && s.fault == nullptr) s.fault = msg::kSeekFailed;
  if (count > 0) s.reach = std::max(s.reach, std::int64_t{offset} + static_cast<std::int64_t>(count));
}

// Every whole record in the patch buffer, surveyed.
void survey_buffered_records(Survey& s) {
  std::size_t available = 0;
  const std::uint8_t* p = patch_peek(&available);
  const std::uint8_t* const end = p + available;
  while (end - p >= static_cast<std::ptrdiff_t>(kFillRecordSize)) {
    const std::size_t size = record_size(p);
    if (static_cast<std::size_t>(end - p) < size) break;
    const std::uint8_t length = p[kOffsetSize];
    survey(s, get_le32(p), length > 0 ? length : p[kDataRecordHeaderSize + 1]);
    p += size;
  }
  patch_skip(static_cast<std::size_t>(p - (end - available)));
}

// The next record, field by field. False when the records have ended, or at a
// record cut short (noted as the fault unless an earlier one was).
bool survey_one_record(Survey& s) {
  std::uint8_t head[kFillRecordSize];
  if (patch_read(head, kOffsetSize) != kOffsetSize) return false;
  const std::uint8_t* const field = head + kOffsetSize;
  bool whole = patch_read(head + kOffsetSize, 1) == 1;
  std::size_t count = 0;
  if (whole && field[0] > 0) {
    std::uint8_t data[kMaxDataLength];
    count = field[0];
    whole = patch_read(data, count) == count;
  } else if (whole) {
    whole = patch_read(head + kDataRecordHeaderSize, 2) == 2;
    count = head[kDataRecordHeaderSize + 1];
  }
  if (!whole) {
    if (s.fault == nullptr) s.fault = msg::kPatchTruncated;
    return false;
  }
  survey(s, get_le32(head), count);
  return true;
}

inline void put(std::int32_t offset, std::size_t size, const std::uint8_t* data, std::uint8_t fill) {
  // Offsets of 2^31 and above read as negative: no file position can be set there.
  if (offset < 0) fail(msg::kSeekFailed);
  if (!image.put(offset, size, data, fill)) fail(image.read_failed() ? msg::kReadFailed : msg::kWriteFailed);
}

// Every whole record in the patch buffer, applied.
void apply_buffered_records() {
  std::size_t available = 0;
  const std::uint8_t* p = patch_peek(&available);
  const std::uint8_t* const end = p + available;
  while (end - p >= static_cast<std::ptrdiff_t>(kDataRecordHeaderSize)) {
    const std::uint8_t length = p[kOffsetSize];
    const std::size_t size = record_size(p);
    if (static_cast<std::size_t>(end - p) < size) break;
    const std::int32_t offset = get_le32(p);
    if (length > 0)
      put(offset, length, p + kDataRecordHeaderSize, 0);
    else
      put(offset, p[kDataRecordHeaderSize + 1], nullptr, p[kDataRecordHeaderSize]);
    p += size;
  }
  patch_skip(static_cast<std::size_t>(p - (end - available)));
}

// The next record, field by field. False when the records have ended.
bool apply_one_record() {
  // Fewer than four bytes where an offset is due end the records.
  std::uint8_t offset_bytes[kOffsetSize];
  if (patch_read(offset_bytes, kOffsetSize) != kOffsetSize) return false;
  const std::int32_t offset = get_le32(offset_bytes);

  std::uint8_t length = 0;
  patch_read_field(&length, 1);
  if (length > 0) {
    std::uint8_t data[kMaxDataLength + ImageStream::kSlack];
    DataRecord record{offset, length, data};
    patch_read_field(data, record.length);
    put(record.offset, record.length, record.data, 0);
  } else {
    FillRecord record;
    record.offset = offset;
    patch_read_field(&record.fill_byte, 1);
    patch_read_field(&record.repeat_count, 1);
    put(record.offset, record.repeat_count, nullptr, record.fill_byte);
  }
  return true;
}

}  // namespace

std::int64_t check_records() {
  // The front once more, for the integrity field; the CRC takes its five
  // bytes as zeros.
  patch_rewind();
  std::uint8_t front[kFixedPartSize];
  patch_read_field(front, sizeof front);
  std::uint8_t integrity[kReservedSize];
  std::memcpy(integrity, front + kIntegrityCrcOffset, sizeof integrity);
  const bool has_crc = integrity[kIntegrityMarkerOffset - kIntegrityCrcOffset] == kIntegrityMarker &&
                       (integrity[0] | integrity[1] | integrity[2] | integrity[3]) != 0;
  if (has_crc) {
    std::memset(front + kIntegrityCrcOffset, 0, sizeof integrity);
    patch_crc_from_here(crc32(0, front, sizeof front));
  }
  const std::int32_t target_size = get_le32(front + kFixedPartSize - kTargetSizeSize);

  // The records, to the end of the patch.
  Survey s;
  do {
    survey_buffered_records(s);
  } while (survey_one_record(s));
  if (has_crc) patch_drain();

  // A patch whose bytes are not those it was made with is corrupt, whether it
  // was cut or changed; without a CRC, the first fault of the records decides.
  if (has_crc && static_cast<std::uint32_t>(get_le32(integrity)) != patch_crc()) fail(msg::kPatchCorrupt);
  if (s.fault) fail(s.fault);

  // Back to the TargetSize, for the size adjustment and the second pass.
  patch_rewind();
  patch_read_field(front, kFixedPartSize - kTargetSizeSize);
  return std::max<std::int64_t>(target_size, s.reach);
}

void apply_records() {
  do {
    apply_buffered_records();
  } while (apply_one_record());
}

}  // namespace ovp::applier
