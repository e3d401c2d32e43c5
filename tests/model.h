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

#include "format/ovp_format.h"

namespace ovp::model {

using Bytes = std::vector<std::uint8_t>;

inline void add_data_record(Bytes& out, std::int32_t offset, const std::uint8_t* data, std::size_t size) {
  std::uint8_t head[5];
  put_le32(head, offset);
  head[4] = static_cast<std::uint8_t>(size);
  out.insert(out.end(), head, head + 5);
  out.insert(out.end(), data, data + size);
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
    r.out += "Description : ";
    for (std::size_t i = 7; i < 57 && patch[i] != 0; ++i)
      r.out += patch[i] < 0x20 || patch[i] == 0x7F ? '?' : static_cast<char>(patch[i]);
    r.out += "\n";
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
  const bool has_crc = patch[73] == 1 && (patch[69] | patch[70] | patch[71] | patch[72]) != 0;
  if (has_crc && static_cast<std::uint32_t>(get_le32(&patch[69])) != patch_crc(patch))
    return end("Patch File is Corrupt\n");
  for (std::size_t p = 78; p + 4 <= n;) {
    if (p + 5 > n) return end(truncated);
    const std::size_t size = patch[p + 4] > 0 ? 5u + patch[p + 4] : 7u;
    if (p + size > n) return end(truncated);
    if (get_le32(&patch[p]) < 0) return end("Seek Failed\n");
    p += size;
  }

  // TargetSize, then the records.
  const std::int32_t target = get_le32(&patch[74]);
  if (target < 0) return end("Trunacte Failed\n");
  r.image.resize(static_cast<std::size_t>(target), 0);
  auto put = [&](std::size_t offset, std::size_t size, const std::uint8_t* data, std::uint8_t fill) {
    if (size > 0 && offset + size > r.image.size()) r.image.resize(offset + size, 0);
    for (std::size_t i = 0; i < size; ++i) r.image[offset + i] = data ? data[i] : fill;
  };
  for (std::size_t p = 78; p + 4 <= n;) {
    const std::int32_t offset = get_le32(&patch[p]);
    const std::uint8_t length = patch[p + 4];
    const std::size_t size = length > 0 ? 5u + length : 7u;
    if (length > 0)
      put(static_cast<std::size_t>(offset), length, &patch[p + 5], 0);
    else
      put(static_cast<std::size_t>(offset), patch[p + 6], nullptr, patch[p + 5]);
    p += size;
  }
  r.status = 0;
  return r;
}

}  // namespace ovp::model

#endif  // OVP_TESTS_MODEL_H_
