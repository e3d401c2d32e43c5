// Plain reference models of what the programs must produce, written for
// clarity, not speed: the outcome of an OVPFIX run and the records of an
// OVPMAKE scan. The tests and the fuzz targets hold the programs against them.
//
// The model reads and writes the patch from its own literal offsets and
// nothing of the library (no codec, no front check, no constants), so that a
// fault in the library's reading cannot hide under it:
//
//    0  "OVP10"   5  patch type 1   6  encoding method 0   7  description (50)
//   57  image format (1 BigEndian, 0 PairSwapped)   58  cartridge ID (2)
//   60  country code   61  checksum (8)   69  CRC-32 (4, little-endian)
//   73  CRC marker 0x01   74  target size (4, little-endian)   78  records:
//   offset (4, little-endian), length (1..255) and its data, or length 0,
//   fill byte, repeat count; fewer than four bytes where an offset is due end
//   them, four or more that do not hold the record are a cut.
#ifndef OVP_TESTS_MODEL_H_
#define OVP_TESTS_MODEL_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/minimal_decoders.h"

namespace ovp::model {

using Bytes = std::vector<std::uint8_t>;

inline std::int32_t le32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                   std::uint32_t{p[3]} << 24);
}
inline void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void add_data_record(Bytes& out, std::int32_t offset, const std::uint8_t* data, std::size_t size) {
  std::uint8_t head[5];
  put_le32(head, static_cast<std::uint32_t>(offset));
  head[4] = static_cast<std::uint8_t>(size);
  out.insert(out.end(), head, head + 5);
  out.insert(out.end(), data, data + size);
}

// One record of a patch at `p`, of which `left` bytes remain: End for fewer
// than four, Cut for four or more that do not hold it.
struct Record {
  enum Kind { End, Cut, Whole } kind = End;
  std::size_t size = 0;
  std::int32_t offset = 0;
  std::size_t count = 0;                 // bytes written
  const std::uint8_t* data = nullptr;    // nullptr: a fill
  std::uint8_t fill = 0;
};
inline Record record_at(const std::uint8_t* p, std::size_t left) {
  Record r;
  if (left < 4) return r;
  r.kind = Record::Cut;
  if (left < 5) return r;
  const std::size_t length = p[4];
  r.size = length > 0 ? 5 + length : 7;
  if (left < r.size) return r;
  r.kind = Record::Whole;
  r.offset = le32(p);
  if (length > 0) {
    r.count = length;
    r.data = p + 5;
  } else {
    r.count = p[6];
    r.fill = p[5];
  }
  return r;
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
// reference apart from the programs' tables and folding (the one the minimal
// decoders use too).
inline std::uint32_t plain_crc32(const std::uint8_t* data, std::size_t size) {
  return minimal::crc32_bits(data, size);
}

// The integrity field's CRC of a patch: of every byte, bytes 69 to 73 as zeros.
inline std::uint32_t patch_crc(Bytes patch) {
  for (std::size_t i = 69; i < 74 && i < patch.size(); ++i) patch[i] = 0;
  return plain_crc32(patch.data(), patch.size());
}

// The patch with its integrity field filled in, as OVPMAKE writes it.
inline Bytes with_integrity(Bytes patch) {
  const std::uint32_t crc = patch_crc(patch);
  put_le32(&patch[69], crc);
  patch[73] = 1;
  return patch;
}

// The integrity field marks a CRC: the marker, and CRC bytes not all zero.
inline bool marks_crc(const Bytes& patch) {
  return patch.size() >= 78 && patch[73] == 1 && (patch[69] | patch[70] | patch[71] | patch[72]) != 0;
}

// True when the patch's TargetSize and the offset of each of its whole records
// stay at or below `limit`: what apply() must hold of the image stays small.
inline bool stays_below(const Bytes& patch, std::int64_t limit) {
  if (patch.size() < 78) return true;
  if (le32(&patch[74]) > limit) return false;
  for (std::size_t p = 78;;) {
    const Record record = record_at(patch.data() + p, patch.size() - p);
    if (record.kind != Record::Whole) return true;
    if (record.offset > limit) return false;
    p += record.size;
  }
}

struct FixOutcome {
  int status = 0;
  std::string out;  // standard output after the banner
  Bytes image;
};

// The part of an OVPFIX run after the checks: the image cut or lengthened to
// the target size, then every record written in file order. For a patch
// whose front and records the checks pass; `out` is what was said before.
inline FixOutcome apply_records(const Bytes& image, const Bytes& patch, const std::string& out = "") {
  FixOutcome r{1, out, image};
  if (patch.size() < 78) return r;
  for (std::size_t p = 78;;) {
    const Record record = record_at(patch.data() + p, patch.size() - p);
    if (record.kind != Record::Whole) break;
    if (record.offset < 0) {
      r.out += "Seek Failed\n";
      return r;
    }
    p += record.size;
  }
  const std::int32_t target = le32(&patch[74]);
  if (target < 0) {
    r.out += "Trunacte Failed\n";
    return r;
  }
  r.image.resize(static_cast<std::size_t>(target), 0);
  for (std::size_t p = 78;;) {
    const Record record = record_at(patch.data() + p, patch.size() - p);
    if (record.kind != Record::Whole) break;
    const auto offset = static_cast<std::size_t>(record.offset);
    if (record.count > 0 && offset + record.count > r.image.size()) r.image.resize(offset + record.count, 0);
    for (std::size_t i = 0; i < record.count; ++i) r.image[offset + i] = record.data ? record.data[i] : record.fill;
    p += record.size;
  }
  r.status = 0;
  return r;
}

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
    // Up to the first zero byte, control bytes and 0x7F as '?'.
    std::string shown;
    for (std::size_t i = 7; i < 57 && patch[i] != 0; ++i)
      shown += patch[i] < 0x20 || patch[i] == 0x7F ? '?' : static_cast<char>(patch[i]);
    r.out += "Description : " + shown + "\n";
  }

  // ImageBlock against the image.
  if (n < 58) return end(truncated);
  const bool has_signature = image.size() >= 4;
  const bool swapped = has_signature && image[0] == 0x37 && image[1] == 0x80 && image[2] == 0x40 &&
                       image[3] == 0x12;
  // Little-endian words fit no patch, whatever its format byte says.
  const bool words = has_signature && image[0] == 0x40 && image[1] == 0x12 && image[2] == 0x37 &&
                     image[3] == 0x80;
  const std::uint8_t format = patch[57];
  if (!has_signature || words || (swapped ? format == 1 : format == 0))
    return end("Image is in the wrong format\n");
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
  if (marks_crc(patch) && static_cast<std::uint32_t>(le32(&patch[69])) != patch_crc(patch))
    return end("Patch File is Corrupt\n");
  for (std::size_t p = 78;;) {
    const Record record = record_at(patch.data() + p, n - p);
    if (record.kind == Record::End) break;
    if (record.kind == Record::Cut) return end(truncated);
    if (record.offset < 0) return end("Seek Failed\n");
    p += record.size;
  }
  return apply_records(image, patch, r.out);
}

}  // namespace ovp::model

#endif  // OVP_TESTS_MODEL_H_
