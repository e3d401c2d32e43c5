// UPS behind the seam (formats/patch.h); the format is described in ups.h.
#include "formats/ups/ups.h"

#include <algorithm>
#include <cstring>

#include "common/crc32.h"
#include "formats/bps/framing.h"
#include "formats/bps/number.h"

namespace ovp {

extern const PatchFormat kUpsPatchFormat;

namespace {

using namespace ups;

struct Header {
  std::uint64_t sizes[2] = {};  // A's, B's
  std::uint32_t crcs[2] = {};
  std::size_t hunks_at = 0, hunks_end = 0;  // the footer begins at hunks_end
};

// The signature, both sizes and both files' CRCs; not the patch's own CRC.
Problem read_header(Bytes patch, Header& h) {
  if (!framing::has_signature(patch, kSignature)) return Problem{Reason::Malformed, 0};
  if (patch.size < kMinSize) return Problem{Reason::Truncated, patch.size};
  const framing::Footer footer = framing::read_footer(patch);
  h.hunks_end = footer.at;
  h.crcs[0] = footer.source_crc;
  h.crcs[1] = footer.target_crc;
  std::size_t pos = kSignatureSize;
  for (std::uint64_t& size : h.sizes) {
    const std::size_t at = pos;
    const Problem number = framing::read_number(patch, pos, h.hunks_end, size);
    if (!number.ok()) return number;
    if (size > kMaxTargetSize) return Problem{Reason::TooLarge, at, kMaxTargetSize};
  }
  h.hunks_at = pos;
  return Problem{};
}

// Walks every hunk, checking it. With `out` (`out_size` bytes, holding the
// image's bytes or zeros), XORs the hunks into the positions below out_size.
Problem walk(Bytes patch, const Header& h, std::uint8_t* out, std::uint64_t out_size,
             std::uint64_t& hunks) {
  const std::uint64_t span = std::max(h.sizes[0], h.sizes[1]);
  const std::size_t end = h.hunks_end;
  std::size_t pos = h.hunks_at;
  std::uint64_t pointer = 0;
  hunks = 0;
  while (pos < end) {
    const std::size_t at = pos;
    // The skip over unchanged bytes.
    std::uint64_t skip = 0;
    const Problem number = framing::read_number(patch, pos, end, skip);
    if (!number.ok()) return number;
    if (pointer > span || skip > span - pointer) return Problem{Reason::Malformed, at};
    pointer += skip;
    // The XOR bytes, up to the 00 that ends the hunk.
    const std::uint8_t* run = patch.data + pos;
    const std::uint8_t* stop = static_cast<const std::uint8_t*>(std::memchr(run, kHunkEnd, end - pos));
    if (!stop) return Problem{Reason::Truncated, at};
    const std::size_t count = static_cast<std::size_t>(stop - run);
    if (count > span - pointer) return Problem{Reason::Malformed, pos + static_cast<std::size_t>(span - pointer)};
    if (out && pointer < out_size) {
      const std::uint64_t kept = std::min<std::uint64_t>(count, out_size - pointer);
      std::uint8_t* dst = out + pointer;
      for (std::uint64_t i = 0; i < kept; ++i) dst[i] ^= run[i];
    }
    pos += count + 1;
    pointer += count + 1;  // the ending 00 stands for a position too
    ++hunks;
  }
  return Problem{};
}

enum class Side { None, A, B };

// Which side of the patch the image is, or why it is neither.
Problem side_of(const Header& h, Bytes image, Side& side) {
  side = Side::None;
  const bool a_sized = image.size == h.sizes[0], b_sized = image.size == h.sizes[1];
  if (!a_sized && !b_sized) return Problem{Reason::SourceSize, 0};
  const std::uint32_t crc = crc32(0, image.data, image.size);
  if (a_sized && crc == h.crcs[0]) {
    side = Side::A;
  } else if (b_sized && crc == h.crcs[1]) {
    side = Side::B;
  } else {
    return Problem{Reason::SourceChecksum, 0};
  }
  return Problem{};
}

Header header_of(const PatchFacts& facts) {
  Header h;
  h.sizes[0] = facts.source_size;
  h.sizes[1] = facts.target_size;
  h.crcs[0] = facts.source_crc;
  h.crcs[1] = facts.target_crc;
  return h;
}

bool bid(Bytes first) { return framing::bid(first, kSignature); }

PatchFacts read(Bytes patch) {
  PatchFacts facts;
  facts.format = &kUpsPatchFormat;
  facts.identifies_source = true;
  facts.reversible = true;
  Header h;
  const Problem header = read_header(patch, h);
  if (!framing::has_signature(patch, kSignature) || patch.size < kMinSize) {
    facts.problem = header;
    return facts;
  }
  // The patch's own CRC first: a cut or damaged file is told as such.
  if (!framing::note_footer(patch, facts)) return facts;
  if (!header.ok()) {
    facts.problem = header;
    return facts;
  }
  facts.has_source_size = facts.has_target_size = true;
  facts.source_size = h.sizes[0];
  facts.target_size = h.sizes[1];
  facts.problem = walk(patch, h, nullptr, 0, facts.pieces);
  return facts;
}

Problem fits(const PatchFacts& facts, Bytes, Bytes image) {
  Side side;
  return side_of(header_of(facts), image, side);
}

Problem apply(const PatchFacts& facts, Bytes patch, Bytes source, std::vector<std::uint8_t>& target) {
  target.clear();
  if (!facts.problem.ok()) return facts.problem;
  // The fields again from the patch itself: the walk below trusts nothing else.
  Header h;
  const Problem header = read_header(patch, h);
  if (!header.ok()) return header;
  Side side;
  const Problem image = side_of(h, source, side);
  if (!image.ok()) return image;
  const int other = side == Side::A ? 1 : 0;
  const std::uint64_t out_size = h.sizes[other];
  // The image's bytes up to the other side's size, then zeros.
  target.assign(static_cast<std::size_t>(out_size), 0);
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(out_size, source.size));
  if (kept) std::memcpy(target.data(), source.data, kept);
  std::uint64_t hunks = 0;
  const Problem walked = walk(patch, h, target.data(), out_size, hunks);
  if (!walked.ok()) {
    target.clear();
    return walked;
  }
  if (crc32(0, target.data(), target.size()) != h.crcs[other]) return Problem{Reason::TargetChecksum, 0};
  return Problem{};
}

}  // namespace

extern const PatchFormat kUpsPatchFormat = {"UPS", "UPS", "hunk", "hunks", nullptr, ".ups", true, true, true,
                                             kMaxTargetSize, bid, read, nullptr, fits, apply};

}  // namespace ovp
