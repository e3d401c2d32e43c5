// What BPS and UPS patches share around their own fields: a four-byte
// signature, fields in the variable-length number of number.h, and a 12-byte
// footer of three little-endian CRC-32s:
//
//   u32le source CRC-32 (UPS: file A's), u32le target CRC-32 (UPS: file B's)
//   u32le patch CRC-32          of every byte before it
//
// Each format keeps its own header fields, limits and reasons; these are only
// the steps they take alike.
#ifndef OVP_FORMATS_BPS_FRAMING_H_
#define OVP_FORMATS_BPS_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/crc32.h"
#include "formats/bps/number.h"
#include "formats/patch.h"

namespace ovp::framing {

inline constexpr std::size_t kSignatureSize = 4;
inline constexpr std::size_t kFooterSize = 12;  // three CRC-32s
inline constexpr std::size_t kPatchCrcSize = 4;

// A number that is cut is a cut patch; one too large for 64 bits is malformed.
inline Reason number_reason(vnum::Status status) {
  return status == vnum::Status::Cut ? Reason::Truncated : Reason::Malformed;
}

// Whether the bytes there are agree with `signature` (an empty patch does:
// it is only cut).
inline bool has_signature(Bytes patch, const char* signature) {
  const std::size_t n = patch.size < kSignatureSize ? patch.size : kSignatureSize;
  return n == 0 || std::memcmp(patch.data, signature, n) == 0;
}

// Whether the patch's first bytes are the whole signature.
inline bool bid(Bytes first, const char* signature) {
  return first.size >= kSignatureSize && std::memcmp(first.data, signature, kSignatureSize) == 0;
}

// The number at `pos`, before `end`; on success `pos` moves past it.
inline Problem read_number(Bytes patch, std::size_t& pos, std::size_t end, std::uint64_t& value) {
  const vnum::Number n = vnum::read(patch.data + pos, end - pos);
  if (n.status != vnum::Status::Ok) return Problem{number_reason(n.status), pos};
  value = n.value;
  pos += n.size;
  return Problem{};
}

// The footer's first two CRCs, of a patch of at least kFooterSize bytes.
struct Footer {
  std::size_t at = 0;  // where it begins: the end of the format's own fields
  std::uint32_t source_crc = 0, target_crc = 0;
};

inline Footer read_footer(Bytes patch) {
  Footer f;
  f.at = patch.size - kFooterSize;
  f.source_crc = vnum::load_u32le(patch.data + f.at);
  f.target_crc = vnum::load_u32le(patch.data + f.at + 4);
  return f;
}

// Puts the footer's three CRCs, and the patch's CRC as computed, into
// `facts`. False, with facts.problem set to PatchChecksum, when the patch's
// own CRC does not match: a cut or damaged file is told as such.
inline bool note_footer(Bytes patch, PatchFacts& facts) {
  const Footer f = read_footer(patch);
  const std::size_t crc_at = patch.size - kPatchCrcSize;
  facts.has_patch_crc = true;
  facts.patch_crc_stored = vnum::load_u32le(patch.data + crc_at);
  facts.patch_crc_computed = crc32(0, patch.data, crc_at);
  facts.has_source_crc = facts.has_target_crc = true;
  facts.source_crc = f.source_crc;
  facts.target_crc = f.target_crc;
  if (facts.patch_crc_stored == facts.patch_crc_computed) return true;
  facts.problem = Problem{Reason::PatchChecksum, crc_at};
  return false;
}

}  // namespace ovp::framing

#endif  // OVP_FORMATS_BPS_FRAMING_H_
