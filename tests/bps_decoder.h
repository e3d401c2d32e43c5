// A small BPS decoder of the tests' own, written from the format's definition
// and sharing nothing with the library (its own number reader, action loop
// and bitwise CRC-32), so that the writer's patches are held to the format
// and not to the writer's idea of it.
//
// A patch: "BPS1", source size, target size, metadata size, the metadata,
// actions until 12 bytes remain, then the CRC-32s of the source, the target
// and the patch before its last four bytes, little-endian. An action's
// first number d holds the kind (d & 3) and the length (d >> 2) + 1;
// SourceRead copies the source at the output's position, TargetRead takes
// literal bytes, SourceCopy and TargetCopy first move their cursor by a
// signed number ((|v| << 1) | sign), TargetCopy one byte at a time.
#ifndef OVP_TESTS_BPS_DECODER_H_
#define OVP_TESTS_BPS_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ovp::test::bps_model {

// CRC-32 (reflected, polynomial 0xEDB88320), one bit at a time.
inline std::uint32_t bitwise_crc32(const std::uint8_t* p, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  return ~crc;
}

struct Decoded {
  std::string error;  // empty when the patch decoded whole and every CRC matched
  std::vector<std::uint8_t> target;
  std::string metadata;
  std::uint64_t actions = 0;
  std::uint64_t copies = 0;  // SourceCopy and TargetCopy actions
  bool ok() const { return error.empty(); }
};

class Decoder {
 public:
  Decoder(const std::vector<std::uint8_t>& patch, const std::vector<std::uint8_t>& source)
      : patch_(patch), source_(source) {}

  Decoded run() {
    Decoded d;
    d.error = decode(d);
    return d;
  }

 private:
  static constexpr std::size_t kFooter = 12;

  // Reads a number that must end before `end`; false when it does not or
  // when it does not fit 64 bits.
  bool number(std::size_t end, std::uint64_t& value) {
    value = 0;
    std::uint64_t weight = 1;
    for (int count = 0; count < 10; ++count) {
      if (at_ >= end) return false;
      const std::uint8_t b = patch_[at_++];
      const std::uint64_t part = std::uint64_t{b & 0x7Fu};
      if (part != 0 && weight > UINT64_MAX / part) return false;
      if (value > UINT64_MAX - part * weight) return false;
      value += part * weight;
      if (b & 0x80) return true;
      if (weight > UINT64_MAX / 128) return false;
      weight *= 128;
      if (value > UINT64_MAX - weight) return false;
      value += weight;
    }
    return false;
  }

  static std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
  }

  std::string decode(Decoded& d) {
    const std::size_t size = patch_.size();
    if (size < 4 + 3 + kFooter) return "shorter than the smallest patch";
    if (patch_[0] != 'B' || patch_[1] != 'P' || patch_[2] != 'S' || patch_[3] != '1') return "signature";
    const std::size_t end = size - kFooter;
    if (bitwise_crc32(patch_.data(), size - 4) != le32(&patch_[size - 4])) return "patch CRC";
    at_ = 4;
    std::uint64_t source_size, target_size, metadata_size;
    if (!number(end, source_size) || !number(end, target_size) || !number(end, metadata_size)) {
      return "header number";
    }
    if (source_size != source_.size()) return "source size";
    if (bitwise_crc32(source_.data(), source_.size()) != le32(&patch_[end])) return "source CRC";
    if (target_size > (std::uint64_t{1} << 32)) return "target size";
    if (metadata_size > end - at_) return "metadata size";
    d.metadata.assign(patch_.begin() + at_, patch_.begin() + at_ + metadata_size);
    at_ += metadata_size;

    std::vector<std::uint8_t>& out = d.target;
    out.reserve(target_size);
    std::uint64_t source_cursor = 0, target_cursor = 0;
    while (at_ < end) {
      std::uint64_t word;
      if (!number(end, word)) return "action number";
      const std::uint64_t kind = word & 3;
      const std::uint64_t length = (word >> 2) + 1;
      if (length > target_size - out.size()) return "action past the target size";
      ++d.actions;
      if (kind == 0) {
        if (out.size() + length > source_.size()) return "SourceRead past the source";
        const std::size_t from = out.size();
        for (std::uint64_t k = 0; k < length; ++k) out.push_back(source_[from + k]);
      } else if (kind == 1) {
        if (length > end - at_) return "TargetRead past the actions";
        for (std::uint64_t k = 0; k < length; ++k) out.push_back(patch_[at_++]);
      } else {
        std::uint64_t v;
        if (!number(end, v)) return "copy offset";
        const std::uint64_t magnitude = v >> 1;
        std::uint64_t& cursor = kind == 2 ? source_cursor : target_cursor;
        if (v & 1) {
          if (magnitude > cursor) return "copy before the start";
          cursor -= magnitude;
        } else {
          if (magnitude > (std::uint64_t{1} << 40)) return "copy far past the end";
          cursor += magnitude;
        }
        ++d.copies;
        if (kind == 2) {
          if (cursor > source_.size() || length > source_.size() - cursor) return "SourceCopy past the source";
          for (std::uint64_t k = 0; k < length; ++k) out.push_back(source_[cursor++]);
        } else {
          if (cursor >= out.size()) return "TargetCopy from bytes not yet written";
          for (std::uint64_t k = 0; k < length; ++k) {
            const std::uint8_t byte = out[cursor++];  // may be one this action wrote
            out.push_back(byte);
          }
        }
      }
    }
    if (out.size() != target_size) return "target shorter than its size";
    if (bitwise_crc32(out.data(), out.size()) != le32(&patch_[end + 4])) return "target CRC";
    return "";
  }

  const std::vector<std::uint8_t>& patch_;
  const std::vector<std::uint8_t>& source_;
  std::size_t at_ = 0;
};

// The target that `patch` makes of `source`, or why it makes none.
inline Decoded decode_bps(const std::vector<std::uint8_t>& patch, const std::vector<std::uint8_t>& source) {
  return Decoder(patch, source).run();
}

}  // namespace ovp::test::bps_model

#endif  // OVP_TESTS_BPS_DECODER_H_
