// Small decoders for BPS, UPS and IPS/IPS32, written from the formats'
// definitions alone and sharing nothing with the library (their own number
// reader, CRC-32 and loops), so that the tests and the fuzz targets can hold
// the library's readers to them. Each gives the output, or refuses; each
// makes the same choices as the library where a format leaves one (ips.h,
// ups.h). Slow and plain on purpose.
#ifndef OVP_TESTS_MINIMAL_DECODERS_H_
#define OVP_TESTS_MINIMAL_DECODERS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovp::minimal {

using Bytes = std::vector<std::uint8_t>;

// The largest size either side may have (the library's kMaxTargetSize).
constexpr std::uint64_t kCap = 512ull * 1024 * 1024;

struct Result {
  bool ok = false;
  Bytes out;
  bool too_large = false;  // refused for an output above the cap
};

// CRC-32 bit by bit: reflected polynomial 0xEDB88320, all bits flipped before and after.
inline std::uint32_t crc32_bits(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

inline std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The BPS/UPS number at b[pos], not reaching `end`: each continuation byte
// adds (byte | 0x80) at its place, the last byte adds its low seven bits.
inline bool number(const Bytes& b, std::size_t& pos, std::size_t end, std::uint64_t& value) {
  std::uint64_t sum = 0;
  for (unsigned shift = 0; pos < end; shift += 7) {
    const std::uint8_t byte = b[pos++];
    const bool last = (byte & 0x80) != 0;
    const std::uint64_t digit = last ? byte & 0x7F : byte | 0x80;
    if (digit != 0) {
      // digit << shift must keep every bit, and the sum must not wrap.
      if (shift >= 64 || (digit << shift) >> shift != digit) return false;
      const std::uint64_t term = digit << shift;
      if (sum > ~std::uint64_t{0} - term) return false;
      sum += term;
    }
    if (last) {
      value = sum;
      return true;
    }
    if (shift >= 63) return false;  // an eleventh byte
  }
  return false;
}

inline bool begins(const Bytes& b, const char* text, std::size_t n) {
  if (b.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (b[i] != static_cast<std::uint8_t>(text[i])) return false;
  return true;
}

// BPS. With check_target false the target's CRC is not held against the
// footer's (for making patches whose target CRC is then written in).
inline Result bps(const Bytes& p, const Bytes& source, bool check_target = true) {
  Result r;
  if (p.size() < 19 || !begins(p, "BPS1", 4)) return r;
  const std::size_t end = p.size() - 12;
  if (crc32_bits(p.data(), p.size() - 4) != le32(p, p.size() - 4)) return r;
  std::size_t pos = 4;
  std::uint64_t source_size, target_size, metadata;
  if (!number(p, pos, end, source_size) || !number(p, pos, end, target_size) || !number(p, pos, end, metadata))
    return r;
  if (source_size > kCap || target_size > kCap || metadata > end - pos) return r;
  pos += metadata;
  if (source.size() != source_size || crc32_bits(source.data(), source.size()) != le32(p, end)) return r;
  Bytes& out = r.out;
  std::int64_t source_at = 0, target_at = 0;
  while (pos < end) {
    std::uint64_t d;
    if (!number(p, pos, end, d)) return r;
    const std::uint64_t length = (d >> 2) + 1;
    if (length > target_size - out.size()) return r;
    const int kind = static_cast<int>(d & 3);
    if (kind == 0) {  // from the source, where the output stands
      if (out.size() + length > source.size()) return r;
      for (std::uint64_t i = 0; i < length; ++i) out.push_back(source[out.size()]);
    } else if (kind == 1) {  // literal bytes
      if (length > end - pos) return r;
      for (std::uint64_t i = 0; i < length; ++i) out.push_back(p[pos++]);
    } else {
      std::uint64_t v;
      if (!number(p, pos, end, v)) return r;
      std::int64_t& at = kind == 2 ? source_at : target_at;
      const std::uint64_t magnitude = v >> 1;
      if (magnitude > kCap * 2) return r;  // no cursor moves that far and stays inside
      at += (v & 1) ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
      if (at < 0) return r;
      if (kind == 2) {
        if (static_cast<std::uint64_t>(at) + length > source.size()) return r;
        for (std::uint64_t i = 0; i < length; ++i) out.push_back(source[at++]);
      } else {
        if (static_cast<std::uint64_t>(at) >= out.size()) return r;
        for (std::uint64_t i = 0; i < length; ++i) out.push_back(out[at++]);
      }
    }
  }
  if (out.size() != target_size) return r;
  if (check_target && crc32_bits(out.data(), out.size()) != le32(p, end + 4)) return r;
  r.ok = true;
  return r;
}

// UPS, in the direction the image's size and CRC choose (A first).
inline Result ups(const Bytes& p, const Bytes& image, bool check_target = true) {
  Result r;
  if (p.size() < 18 || !begins(p, "UPS1", 4)) return r;
  const std::size_t end = p.size() - 12;
  if (crc32_bits(p.data(), p.size() - 4) != le32(p, p.size() - 4)) return r;
  std::size_t pos = 4;
  std::uint64_t a_size, b_size;
  if (!number(p, pos, end, a_size) || !number(p, pos, end, b_size)) return r;
  if (a_size > kCap || b_size > kCap) return r;
  const std::uint32_t crc = crc32_bits(image.data(), image.size());
  std::uint64_t out_size;
  std::uint32_t out_crc;
  if (image.size() == a_size && crc == le32(p, end)) {
    out_size = b_size;
    out_crc = le32(p, end + 4);
  } else if (image.size() == b_size && crc == le32(p, end + 4)) {
    out_size = a_size;
    out_crc = le32(p, end);
  } else {
    return r;
  }
  const std::uint64_t span = a_size > b_size ? a_size : b_size;
  Bytes& out = r.out;
  out.assign(out_size, 0);
  for (std::uint64_t i = 0; i < out_size && i < image.size(); ++i) out[i] = image[i];
  std::uint64_t at = 0;
  while (pos < end) {
    std::uint64_t skip;
    if (!number(p, pos, end, skip)) return r;
    if (skip > span || at + skip > span) return r;
    at += skip;
    for (;;) {
      if (pos >= end) return r;
      const std::uint8_t x = p[pos++];
      if (x == 0) break;
      if (at >= span) return r;
      if (at < out_size) out[at] ^= x;
      ++at;
    }
    ++at;
  }
  if (check_target && crc32_bits(out.data(), out.size()) != out_crc) return r;
  r.ok = true;
  return r;
}

// IPS (wide false) or IPS32 (wide true); a smaller cap lets a caller skip
// patches that would write far.
inline Result ips(const Bytes& p, const Bytes& source, bool wide, std::uint64_t cap = kCap) {
  Result r;
  const char* signature = wide ? "IPS32" : "PATCH";
  const char* footer = wide ? "EEOF" : "EOF";
  const std::size_t footer_size = wide ? 4 : 3, offset_size = wide ? 4 : 3;
  if (!begins(p, signature, 5)) return r;
  Bytes out = source;
  std::size_t pos = 5;
  auto be = [&](std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 256 + p[at + i];
    return v;
  };
  for (;;) {
    const std::size_t left = p.size() - pos;
    bool is_footer = left >= footer_size;
    for (std::size_t i = 0; is_footer && i < footer_size; ++i)
      is_footer = p[pos + i] == static_cast<std::uint8_t>(footer[i]);
    if (is_footer && left == footer_size) break;
    if (is_footer && !wide && left == footer_size + 3) {
      out.resize(be(pos + footer_size, 3), 0);
      break;
    }
    if (left < offset_size + 2) return r;
    const std::uint64_t offset = be(pos, offset_size);
    std::uint64_t length = be(pos + offset_size, 2);
    pos += offset_size + 2;
    std::uint64_t count = length;
    std::int32_t fill = -1;
    if (length == 0) {
      if (p.size() - pos < 3) return r;
      count = be(pos, 2);
      fill = p[pos + 2];
      pos += 3;
    } else if (p.size() - pos < length) {
      return r;
    }
    if (count == 0) continue;
    if (offset + count > cap) {
      r.too_large = true;
      return r;
    }
    if (out.size() < offset + count) out.resize(offset + count, 0);
    for (std::uint64_t i = 0; i < count; ++i) out[offset + i] = fill < 0 ? p[pos + i] : static_cast<std::uint8_t>(fill);
    if (fill < 0) pos += length;
  }
  r.ok = true;
  r.out = std::move(out);
  return r;
}

}  // namespace ovp::minimal

#endif  // OVP_TESTS_MINIMAL_DECODERS_H_
