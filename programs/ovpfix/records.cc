// The records, from the end of the fixed front to the end of the patch.
//
// First pass: the whole patch is read before the image changes. Every record
// must be whole and name an offset below 2^31, and a patch that carries a CRC
// must match it; a patch that fails changes nothing. Second pass: each record
// is written into the image at its own offset, in file order, but for its
// bytes in the cartridge header, which the image stream writes last.
//
// Both passes walk the chain of records over the spans of the OVP reader,
// which always begin with a record held whole unless the patch ends inside
// it. Far from the end of the held bytes no record can run past them, so
// there the walk checks nothing but where the next record begins.
#include <algorithm>

#include "programs/ovpfix/applier.h"
#include "programs/ovpfix/messages.h"
#include "programs/ovpfix/walk.h"
#include "formats/ovp/front.h"
#include "formats/ovp/ovp_format.h"

namespace ovp::applier {

namespace {

// Walks every record of the patch from its position to its end, with
// `walk_buffer(p, end)` over the whole records that the reader holds each
// time, which returns where the first record it did not take begins. A failed
// read ends the run; returns how the records ended, clean or cut.
template <typename WalkBuffer>
RecordsEnd walk_patch(WalkBuffer walk_buffer) {
  const RecordsEnding ending = walk_records(state.patch, walk_buffer);
  if (ending.how == RecordsEnd::ReadFailed) fail(msg::kReadFailed);
  return ending.how;
}

}  // namespace

ImageStream::Cursor put_slowly(ImageStream& image, const ImageStream::Cursor& cursor, std::int32_t offset,
                               std::size_t size, const std::uint8_t* data, std::uint8_t fill) {
  image.resume(cursor);
  // Offsets of 2^31 and above read as negative: no file position can be set there.
  if (offset < 0) fail(msg::kSeekFailed);
  if (!image.put(offset, size, data, fill)) fail(image.read_failed() ? msg::kReadFailed : msg::kWriteFailed);
  return image.cursor();
}

std::int64_t check_records() {
  // The front once more, for the CRC and the integrity field.
  patch_rewind();
  std::uint8_t front[kFixedPartSize];
  patch_read_field(front, sizeof front);
  const bool has_crc = patch_has_crc(front);
  if (has_crc) patch_keep_crc();
  const std::int32_t target_size = get_le32(front + kTargetSizeOffset);

  // The records, to the end of the patch.
  Survey s;
  const RecordsEnd ending = walk_patch([&s](const std::uint8_t* p, const std::uint8_t* end) {
    return walk_in_locals(p, end, s);
  });

  // A patch whose bytes are not those it was made with is corrupt, whether it
  // was cut or changed; without a CRC, the first fault of the records decides:
  // a record cut short can only be the last.
  if (has_crc && static_cast<std::uint32_t>(get_le32(front + kIntegrityCrcOffset)) != patch_crc())
    fail(msg::kPatchCorrupt);
  if (s.offsets < 0) fail(msg::kSeekFailed);
  if (ending == RecordsEnd::Cut) fail(msg::kPatchTruncated);

  // Back to the TargetSize, for the size adjustment and the second pass.
  patch_rewind();
  patch_read_field(front, kTargetSizeOffset);
  return std::max<std::int64_t>(target_size, s.reach);
}

void apply_records() {
  // The cursor lives in the walk's locals for one buffer's worth of records
  // and is handed back to the image before the buffer moves on (a refill may
  // end the run).
  const RecordsEnd ending = walk_patch([](const std::uint8_t* p, const std::uint8_t* end) {
    return write_records(state.image, p, end);
  });
  // The patch has changed since the first pass.
  if (ending == RecordsEnd::Cut) fail(msg::kPatchTruncated);
}

}  // namespace ovp::applier
