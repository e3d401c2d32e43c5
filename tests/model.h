// Plain reference models of what the programs must produce, written for
// clarity, not speed: the outcome of an OVPFIX run and the records of an
// OVPMAKE scan. The tests and the fuzz targets hold the programs against them.
#ifndef OVP_TESTS_MODEL_H_
#define OVP_TESTS_MODEL_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/ovp/front.h"
#include "formats/ovp/ovp_format.h"
#include "formats/ovp/records.h"

namespace ovp::model {

using Bytes = std::vector<std::uint8_t>;

inline void add_data_record(Bytes& out, std::int32_t offset, const std::uint8_t* data, std::size_t size) {
  std::uint8_t record[kMaxRecordSize];
  const std::size_t n = encode_data_record(DataRecord{offset, static_cast<std::uint8_t>(size), data}, record);
  out.insert(out.end(), record, record + n);
}

// The records the scanner must write: maximal stretches of differing
// positions within each 255-position window, the original padded with zeros or
// cut to the modified image's length.
inline Bytes scan_records(Bytes original, const Bytes& modified) {
  original.resize(modified.size(), 0);
  Bytes out;
  for (std::size_t w = 0; w < modified.size(); w += 255) {
    const std::size_t end = std::min(modified.size(), w + 255);
    for (std::size_t i = w; i < end;) {
      if (original[i] == modified[i]) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < end && original[j] != modified[j]) ++j;
      add_data_record(out, static_cast<std::int32_t>(i), &modified[i], j - i);
      i = j;
    }
  }
  return out;
}

// CRC-32 of zip and PNG, one bit at a time, straight from the polynomial: a
// reference apart from the programs' tables and folding.
inline std::uint32_t plain_crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

// The integrity field's CRC of a patch: of every byte, bytes 69 to 73 as zeros.
inline std::uint32_t patch_crc(Bytes patch) {
  for (std::size_t i = 69; i < 74 && i < patch.size(); ++i) patch[i] = 0;
  return plain_crc32(patch.data(), patch.size());
}

// The patch with its integrity field filled in, as OVPMAKE writes it.
inline Bytes with_integrity(Bytes patch) {
  const std::uint32_t crc = patch_crc(patch);
  put_le32(&patch[69], static_cast<std::int32_t>(crc));
  patch[73] = 1;
  return patch;
}

// True when the patch's TargetSize and the offset of each of its whole records
// stay at or below `limit`: what apply() must hold of the image stays small.
inline bool stays_below(const Bytes& patch, std::int64_t limit) {
  if (patch.size() < kFixedPartSize) return true;
  if (get_le32(&patch[kTargetSizeOffset]) > limit) return false;
  for (std::size_t p = kFixedPartSize;;) {
    const DecodedRecord record = decode_record(patch.data() + p, patch.size() - p);
    if (record.kind == RecordKind::End || record.kind == RecordKind::Cut) return true;
    const std::int32_t offset = record.kind == RecordKind::Data ? record.data.offset : record.fill.offset;
    if (offset > limit) return false;
    p += record.size;
  }
}

struct FixOutcome {
  int status = 0;
  std::string out;  // standard output after the banner
  Bytes image;
};

// An OVPFIX run on `image` with `patch`, after the banner.
inline FixOutcome apply(const Bytes& image, const Bytes& patch, bool force, bool quiet) {
  FixOutcome r{1, "", image};
  const std::size_t n = patch.size();
  auto end = [&](const char* message) {
    r.out += message;
    return r;
  };
  const char* const truncated = "Patch File is Truncated\n";

  // PatchHeader.
  if (n < 5 || std::memcmp(patch.data(), "OVP10", 5) != 0) return end("Not a Valid Patch File\n");
  if (n < 6) return end(truncated);
  if (patch[5] != 1) return end("Unable to Process Patch File\n");
  if (n < 7) return end(truncated);
  if (patch[6] != 0) return end("Unknown or New Encoding Method\n");
  if (n < 57) return end(truncated);
  if (!quiet) {
    char shown[kDescriptionSize + 1];
    shown_description(&patch[7], shown);
    r.out += std::string("Description : ") + shown + "\n";
  }

  // ImageBlock against the image.
  if (n < 58) return end(truncated);
  const bool has_signature = image.size() >= 4;
  const bool swapped = has_signature && image[0] == 0x37 && image[1] == 0x80 && image[2] == 0x40 &&
                       image[3] == 0x12;
  const std::uint8_t format = patch[57];
  if (!has_signature || (swapped ? format == 1 : format == 0)) return end("Image is in the wrong format\n");
  auto at = [&](std::size_t i) { return i < image.size() ? image[i] : -1; };  // -1: not in the image
  auto be = [&](std::size_t i) { return swapped ? at(i ^ 1) : at(i); };     // in BigEndian order
  if (n < 60) return end(truncated);
  if (be(0x3C) != patch[58] || be(0x3D) != patch[59]) return end("Not the Same Image\n");
  if (n < 61) return end(truncated);
  if (at(swapped ? 0x3F : 0x3E) != patch[60]) {
    r.out += "Wrong Country\n";
    if (!force) return r;
  }
  if (n < 69) return end(truncated);
  bool checksum_equal = true;
  for (std::size_t i = 0; i < 8; ++i) checksum_equal = checksum_equal && be(0x10 + i) == patch[61 + i];
  if (!checksum_equal) {
    if (!quiet) r.out += "Incorrect Image\n";
    if (!force) return r;
  }
  if (n < 78) return end(truncated);

  // The whole patch before any change: the CRC when it carries one, then the
  // first fault of the records, in file order.
  if (patch_has_crc(patch.data()) && static_cast<std::uint32_t>(get_le32(&patch[69])) != patch_crc(patch))
    return end("Patch File is Corrupt\n");
  for (std::size_t p = 78;;) {
    const DecodedRecord record = decode_record(patch.data() + p, n - p);
    if (record.kind == RecordKind::End) break;
    if (record.kind == RecordKind::Cut) return end(truncated);
    const std::int32_t offset = record.kind == RecordKind::Data ? record.data.offset : record.fill.offset;
    if (offset < 0) return end("Seek Failed\n");
    p += record.size;
  }

  // TargetSize, then the records.
  const std::int32_t target = get_le32(&patch[74]);
  if (target < 0) return end("Trunacte Failed\n");
  r.image.resize(static_cast<std::size_t>(target), 0);
  auto put = [&](std::size_t offset, std::size_t size, const std::uint8_t* data, std::uint8_t fill) {
    if (size > 0 && offset + size > r.image.size()) r.image.resize(offset + size, 0);
    for (std::size_t i = 0; i < size; ++i) r.image[offset + i] = data ? data[i] : fill;
  };
  for (std::size_t p = 78;;) {
    const DecodedRecord record = decode_record(patch.data() + p, n - p);
    if (record.kind == RecordKind::End) break;
    if (record.kind == RecordKind::Data)
      put(static_cast<std::size_t>(record.data.offset), record.data.length, record.data.data, 0);
    else
      put(static_cast<std::size_t>(record.fill.offset), record.fill.repeat_count, nullptr, record.fill.fill_byte);
    p += record.size;
  }
  r.status = 0;
  return r;
}

}  // namespace ovp::model

#endif  // OVP_TESTS_MODEL_H_
