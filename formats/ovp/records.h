// The record codec: how a DataRecord and a FillRecord stand in a patch, for
// every reader and writer of records (the scanner, both walks of the applier,
// the page and the tests' model). Everything here is inline, so that a hot
// loop pays for nothing but the loads and stores themselves.
//
//   DataRecord  offset (4, little-endian)  length (1..255)  length data bytes
//   FillRecord  offset (4, little-endian)  0  fill_byte  repeat_count
//
// The records run to the end of the patch. Where an offset is due, fewer than
// four bytes end them cleanly (one to three stray bytes are ignored); four or
// more bytes that do not hold the whole record are a record cut short.
#ifndef OVP_FORMATS_OVP_RECORDS_H_
#define OVP_FORMATS_OVP_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/ovp/ovp_format.h"

namespace ovp {

// The longest record there is.
inline constexpr std::size_t kMaxRecordSize = kDataRecordHeaderSize + kMaxDataLength;  // 260

// The fields of the record whose first byte is at `p` (at least its five
// header bytes held; a fill record's two more for its fields).
inline std::int32_t record_offset(const std::uint8_t* p) { return get_le32(p); }
inline std::size_t record_length(const std::uint8_t* p) { return p[kOffsetSize]; }  // 0: a FillRecord
inline const std::uint8_t* record_data(const std::uint8_t* p) { return p + kDataRecordHeaderSize; }
inline std::uint8_t fill_byte(const std::uint8_t* p) { return p[kDataRecordHeaderSize]; }
inline std::uint8_t fill_count(const std::uint8_t* p) { return p[kDataRecordHeaderSize + 1]; }

// The size of the record at `p`, told by its length byte.
inline std::size_t record_size(const std::uint8_t* p) {
  const std::size_t length = record_length(p);
  return length > 0 ? kDataRecordHeaderSize + length : kFillRecordSize;
}

// A DataRecord's five header bytes at `out`; its data follow them. Returns
// where the data go.
inline std::uint8_t* put_data_record_head(std::uint8_t* out, std::int32_t offset, std::size_t length) {
  put_le32(out, offset);
  out[kOffsetSize] = static_cast<std::uint8_t>(length);
  return out + kDataRecordHeaderSize;
}

// A whole record at `out`. Returns its size.
inline std::size_t encode_data_record(const DataRecord& record, std::uint8_t* out) {
  std::memcpy(put_data_record_head(out, record.offset, record.length), record.data, record.length);
  return kDataRecordHeaderSize + record.length;
}
inline std::size_t encode_fill_record(const FillRecord& record, std::uint8_t* out) {
  put_le32(out, record.offset);
  out[kOffsetSize] = 0;
  out[kDataRecordHeaderSize] = record.fill_byte;
  out[kDataRecordHeaderSize + 1] = record.repeat_count;
  return kFillRecordSize;
}

// What the bytes at the front of the records hold.
enum class RecordKind {
  Data,  // a whole DataRecord
  Fill,  // a whole FillRecord
  End,   // fewer than four bytes: the records end cleanly here
  Cut,   // four bytes or more, but not the whole record
};

struct DecodedRecord {
  RecordKind kind = RecordKind::End;
  std::size_t size = 0;  // bytes the record takes (Data, Fill); 0 otherwise
  DataRecord data;       // Data
  FillRecord fill;       // Fill
};

// Decodes the record at `p`, of which `available` bytes are held: all the
// bytes that are left when `available` reaches the end of the patch.
inline DecodedRecord decode_record(const std::uint8_t* p, std::size_t available) {
  DecodedRecord r;
  if (available < kOffsetSize) return r;
  r.kind = RecordKind::Cut;
  if (available < kDataRecordHeaderSize || available < record_size(p)) return r;
  const std::int32_t offset = record_offset(p);
  const std::size_t length = record_length(p);
  r.size = record_size(p);
  if (length > 0) {
    r.kind = RecordKind::Data;
    r.data = DataRecord{offset, static_cast<std::uint8_t>(length), record_data(p)};
  } else {
    r.kind = RecordKind::Fill;
    r.fill = FillRecord{offset, fill_byte(p), fill_count(p)};
  }
  return r;
}

}  // namespace ovp

#endif  // OVP_FORMATS_OVP_RECORDS_H_
