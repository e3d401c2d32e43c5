// The records, from the end of the fixed front to the end of the patch, each
// written into the image at its own offset, in file order. Whole records that
// the patch buffer holds are taken straight from it; a record that straddles a
// refill, and the end of the patch, go field by field.
#include "applier/applier.h"
#include "applier/messages.h"
#include "format/ovp_format.h"

namespace ovp::applier {

namespace {

// Reads one whole field of a record whose offset has been read, or ends the run
// with the records before it applied and nothing of this one.
void read_record_field(void* out, std::size_t size) {
  if (patch_read(out, size) != size) fail(msg::kPatchTruncated);
}

inline void put(std::int32_t offset, std::size_t size, const std::uint8_t* data, std::uint8_t fill) {
  // Offsets of 2^31 and above read as negative: no file position can be set there.
  if (offset < 0) fail(msg::kSeekFailed);
  if (!image.put(offset, size, data, fill)) fail(msg::kWriteFailed);
}

// Every whole record in the patch buffer.
void apply_buffered_records() {
  std::size_t available = 0;
  const std::uint8_t* p = patch_peek(&available);
  const std::uint8_t* const end = p + available;
  while (end - p >= static_cast<std::ptrdiff_t>(kDataRecordHeaderSize)) {
    const std::uint8_t length = p[kOffsetSize];
    const std::size_t size = length > 0 ? kDataRecordHeaderSize + length : kFillRecordSize;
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
  read_record_field(&length, 1);
  if (length > 0) {
    std::uint8_t data[kMaxDataLength + ImageStream::kSlack];
    DataRecord record{offset, length, data};
    read_record_field(data, record.length);
    put(record.offset, record.length, record.data, 0);
  } else {
    FillRecord record;
    record.offset = offset;
    read_record_field(&record.fill_byte, 1);
    read_record_field(&record.repeat_count, 1);
    put(record.offset, record.repeat_count, nullptr, record.fill_byte);
  }
  return true;
}

}  // namespace

void apply_records() {
  do {
    apply_buffered_records();
  } while (apply_one_record());
}

}  // namespace ovp::applier
