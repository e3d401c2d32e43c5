// IPS and IPS32 behind the seam (formats/patch.h); described in ips.h.
#include "formats/ips/ips.h"

#include <algorithm>
#include <cstring>

namespace ovp {

extern const PatchFormat kIpsPatchFormat;
extern const PatchFormat kIps32PatchFormat;

namespace {

using namespace ips;

// What tells the two apart.
struct Variant {
  const PatchFormat* format;
  const char* signature;
  const char* footer;
  std::size_t footer_size;
  std::size_t offset_size;
  bool final_size;  // a final size may follow the footer
};
constexpr Variant kIps = {&kIpsPatchFormat, kIpsSignature, kIpsFooter, 3, kIpsOffsetSize, true};
constexpr Variant kIps32 = {&kIps32PatchFormat, kIps32Signature, kIps32Footer, 4, kIps32OffsetSize, false};

std::uint64_t load_be(const std::uint8_t* p, std::size_t size) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < size; ++i) v = v << 8 | p[i];
  return v;
}

// One record as it stands in the patch.
struct Record {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;               // bytes written
  const std::uint8_t* bytes = nullptr;  // the bytes, or nullptr for a run
  std::uint8_t value = 0;               // a run's byte
};

struct Walked {
  std::uint64_t records = 0;
  bool has_final_size = false;
  std::uint64_t final_size = 0;
};

// Walks every record in file order, handing each to `visit`, and returns the
// first problem of the structure.
template <typename Visit>
Problem walk(Bytes patch, const Variant& v, Walked& w, Visit visit) {
  if (patch.size < kSignatureSize) {
    const bool begun = patch.size == 0 || std::memcmp(patch.data, v.signature, patch.size) == 0;
    return Problem{begun ? Reason::Truncated : Reason::Malformed, 0};
  }
  if (std::memcmp(patch.data, v.signature, kSignatureSize) != 0) return Problem{Reason::Malformed, 0};
  constexpr std::size_t kNone = ~std::size_t{0};
  // The first footer read as a record's offset: when that reading ends in a
  // cut, the file is that footer and stray bytes after it.
  std::size_t ambiguous = kNone;
  auto fail = [&](Reason reason, std::size_t at) {
    if (reason == Reason::Truncated && ambiguous != kNone) return Problem{Reason::TrailingData, ambiguous};
    return Problem{reason, at};
  };
  std::size_t pos = kSignatureSize;
  w = Walked{};
  for (;;) {
    const std::size_t at = pos;
    const std::size_t left = patch.size - pos;
    // The footer, told from a record at the offset its bytes spell.
    if (left >= v.footer_size && std::memcmp(patch.data + pos, v.footer, v.footer_size) == 0) {
      const std::size_t after = left - v.footer_size;
      if (after == 0) return Problem{};
      if (v.final_size && after == kFinalSizeSize) {
        w.has_final_size = true;
        w.final_size = load_be(patch.data + pos + v.footer_size, kFinalSizeSize);
        return Problem{};
      }
      if (ambiguous == kNone) ambiguous = at;
    }
    // A record: offset, length, then its bytes or its run.
    if (left < v.offset_size + kLengthSize) return fail(Reason::Truncated, at);
    Record r;
    r.offset = load_be(patch.data + pos, v.offset_size);
    pos += v.offset_size;
    const std::uint64_t length = load_be(patch.data + pos, kLengthSize);
    pos += kLengthSize;
    if (length == 0) {
      if (patch.size - pos < kRunSize) return fail(Reason::Truncated, at);
      r.size = load_be(patch.data + pos, kLengthSize);
      r.value = patch.data[pos + kLengthSize];
      pos += kRunSize;
    } else {
      if (patch.size - pos < length) return fail(Reason::Truncated, at);
      r.size = length;
      r.bytes = patch.data + pos;
      pos += static_cast<std::size_t>(length);
    }
    if (r.size > 0 && r.offset + r.size > kMaxTargetSize) return Problem{Reason::TooLarge, at, kMaxTargetSize};
    ++w.records;
    visit(r);
  }
}

PatchFacts read_as(const Variant& v, Bytes patch) {
  PatchFacts facts;
  facts.format = v.format;
  Walked w;
  facts.problem = walk(patch, v, w, [](const Record&) {});
  facts.pieces = w.records;
  if (facts.problem.ok() && w.has_final_size) {
    facts.has_target_size = true;
    facts.target_size = w.final_size;
  }
  return facts;
}

// AlreadyApplied when applying would change nothing: the final size is the
// image's and each record's bytes below it already stand there. A patch that
// writes nothing (no records, or only runs of none) and sets no final size is
// not applied to any image: None. (Records that overlap and put right what an
// earlier one changed are not followed: None.)
Problem fits_as(const Variant& v, Bytes patch, Bytes image) {
  Walked w;
  std::uint64_t largest = image.size;
  std::uint64_t writes = 0;  // records that write at least one byte
  const Problem p = walk(patch, v, w, [&](const Record& r) {
    if (r.size == 0) return;
    largest = std::max(largest, r.offset + r.size);
    ++writes;
  });
  if (!p.ok()) return p;
  const std::uint64_t final_size = w.has_final_size ? w.final_size : largest;
  if (final_size != image.size || (writes == 0 && !w.has_final_size)) return Problem{};
  bool unchanged = true;
  walk(patch, v, w, [&](const Record& r) {
    if (!unchanged || r.offset >= image.size) return;
    const std::size_t offset = static_cast<std::size_t>(r.offset);
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(r.size, image.size - r.offset));
    const std::uint8_t* at = image.data + offset;
    unchanged = r.bytes ? std::memcmp(at, r.bytes, size) == 0
                        : std::all_of(at, at + size, [&](std::uint8_t b) { return b == r.value; });
  });
  return unchanged ? Problem{Reason::AlreadyApplied, 0} : Problem{};
}

Problem apply_as(const Variant& v, const PatchFacts& facts, Bytes patch, Bytes source,
                 std::vector<std::uint8_t>& target) {
  target.clear();
  if (!facts.problem.ok()) return facts.problem;
  if (source.size > kMaxTargetSize) return Problem{Reason::TooLarge, 0, kMaxTargetSize};
  // The whole structure first, and the output's largest size, before any byte is kept.
  Walked w;
  std::uint64_t largest = source.size;
  const Problem p = walk(patch, v, w, [&](const Record& r) {
    if (r.size > 0) largest = std::max(largest, r.offset + r.size);
  });
  if (!p.ok()) return p;
  if (w.has_final_size) largest = std::max(largest, w.final_size);
  target.reserve(static_cast<std::size_t>(largest));
  target.assign(source.data, source.data + source.size);
  // The records in file order; growth and gaps are zeros.
  walk(patch, v, w, [&](const Record& r) {
    if (r.size == 0) return;
    const std::size_t offset = static_cast<std::size_t>(r.offset), size = static_cast<std::size_t>(r.size);
    if (offset + size > target.size()) target.resize(offset + size, 0);
    if (r.bytes) {
      std::memcpy(target.data() + offset, r.bytes, size);
    } else {
      std::memset(target.data() + offset, r.value, size);
    }
  });
  if (w.has_final_size) target.resize(static_cast<std::size_t>(w.final_size), 0);
  return Problem{};
}

bool bid_ips(Bytes first) {
  return first.size >= kSignatureSize && std::memcmp(first.data, kIpsSignature, kSignatureSize) == 0;
}
bool bid_ips32(Bytes first) {
  return first.size >= kSignatureSize && std::memcmp(first.data, kIps32Signature, kSignatureSize) == 0;
}
PatchFacts read_ips(Bytes patch) { return read_as(kIps, patch); }
PatchFacts read_ips32(Bytes patch) { return read_as(kIps32, patch); }
Problem fits_ips(const PatchFacts&, Bytes patch, Bytes image) { return fits_as(kIps, patch, image); }
Problem fits_ips32(const PatchFacts&, Bytes patch, Bytes image) { return fits_as(kIps32, patch, image); }
Problem apply_ips(const PatchFacts& facts, Bytes patch, Bytes source, std::vector<std::uint8_t>& target) {
  return apply_as(kIps, facts, patch, source, target);
}
Problem apply_ips32(const PatchFacts& facts, Bytes patch, Bytes source, std::vector<std::uint8_t>& target) {
  return apply_as(kIps32, facts, patch, source, target);
}

}  // namespace

// Neither records its source: they cannot tell their image.
extern const PatchFormat kIpsPatchFormat = {"IPS", "IPS", "record", "records", nullptr, ".ips", false, false, false,
                                            std::uint64_t{1} << 24 | 0xFFFF, bid_ips, read_ips, nullptr,
                                            fits_ips, apply_ips};
extern const PatchFormat kIps32PatchFormat = {"IPS32", "IPS32", "record", "records", nullptr, ".ips32 .ips", false,
                                              false, false, kMaxTargetSize, bid_ips32, read_ips32, nullptr,
                                              fits_ips32, apply_ips32};

}  // namespace ovp
