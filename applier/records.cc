// The records, from the end of the fixed front to the end of the patch, each
// written into the image at its own offset, in file order.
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

void put(std::int32_t offset, std::size_t size, const std::uint8_t* data, std::uint8_t fill) {
  // Offsets of 2^31 and above read as negative: no file position can be set there.
  if (offset < 0) fail(msg::kSeekFailed);
  if (!image_put(offset, size, data, fill)) fail(msg::kWriteFailed);
}

}  // namespace

void apply_records() {
  std::uint8_t data[kMaxDataLength];
  for (;;) {
    // Fewer than four bytes where an offset is due end the records.
    std::uint8_t offset_bytes[kOffsetSize];
    if (patch_read(offset_bytes, kOffsetSize) != kOffsetSize) return;
    const std::int32_t offset = get_le32(offset_bytes);

    std::uint8_t length = 0;
    read_record_field(&length, 1);
    if (length > 0) {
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
  }
}

}  // namespace ovp::applier
