// BPS behind the seam (formats/patch.h); the format is described in bps.h.
#include "formats/bps/bps.h"

#include <cstring>

#include "common/crc32.h"
#include "formats/bps/framing.h"
#include "formats/bps/number.h"

namespace ovp {

extern const PatchFormat kBpsPatchFormat;

namespace {

using namespace bps;

// What the fixed fields around the actions hold.
struct Header {
  std::uint64_t source_size = 0;
  std::uint64_t target_size = 0;
  std::size_t metadata_at = 0, metadata_size = 0;
  std::size_t actions_at = 0, actions_end = 0;  // the footer begins at actions_end
  std::uint32_t source_crc = 0, target_crc = 0;
};

// The signature, the three sizes, the metadata and the footer's source and
// target CRCs; not the patch's own CRC.
Problem read_header(Bytes patch, Header& h) {
  if (!framing::has_signature(patch, kSignature)) return Problem{Reason::Malformed, 0};
  if (patch.size < kMinSize) return Problem{Reason::Truncated, patch.size};
  const framing::Footer footer = framing::read_footer(patch);
  h.actions_end = footer.at;
  h.source_crc = footer.source_crc;
  h.target_crc = footer.target_crc;

  std::size_t pos = kSignatureSize;
  std::uint64_t values[3];
  for (std::uint64_t& value : values) {
    const Problem number = framing::read_number(patch, pos, h.actions_end, value);
    if (!number.ok()) return number;
  }
  h.source_size = values[0];
  h.target_size = values[1];
  if (h.source_size > kMaxTargetSize || h.target_size > kMaxTargetSize)
    return Problem{Reason::TooLarge, kSignatureSize, kMaxTargetSize};
  // The metadata lies before the footer.
  if (values[2] > h.actions_end - pos) return Problem{Reason::Truncated, pos};
  h.metadata_at = pos;
  h.metadata_size = static_cast<std::size_t>(values[2]);
  h.actions_at = pos + h.metadata_size;
  return Problem{};
}

// Walks every action, checking it against the sizes. With `source` (of the
// header's source size) and `target` (of its target size), writes the target.
Problem walk(Bytes patch, const Header& h, const std::uint8_t* source, std::uint8_t* target,
             std::uint64_t& actions) {
  const std::size_t end = h.actions_end;
  std::size_t pos = h.actions_at;
  std::uint64_t output = 0, source_cursor = 0, target_cursor = 0;
  actions = 0;
  while (pos < end) {
    const std::size_t at = pos;
    // The action and its length.
    std::uint64_t d = 0;
    const Problem number = framing::read_number(patch, pos, end, d);
    if (!number.ok()) return number;
    const unsigned action = static_cast<unsigned>(d & 3);
    const std::uint64_t length = (d >> 2) + 1;
    if (length > h.target_size - output) return Problem{Reason::Malformed, at};

    switch (action) {
      case SourceRead:
        if (output > h.source_size || length > h.source_size - output)
          return Problem{Reason::Malformed, at};
        if (target) std::memcpy(target + output, source + output, length);
        break;
      case TargetRead:
        if (length > end - pos) return Problem{Reason::Truncated, at};
        if (target) std::memcpy(target + output, patch.data + pos, length);
        pos += length;
        break;
      default: {  // SourceCopy, TargetCopy
        std::uint64_t v = 0;
        const Problem offset = framing::read_number(patch, pos, end, v);
        if (!offset.ok()) return offset;
        const std::uint64_t magnitude = v >> 1;
        const bool negative = (v & 1) != 0;
        std::uint64_t& cursor = action == SourceCopy ? source_cursor : target_cursor;
        // The cursor never stands past its limit (the source's end, the output
        // position), so the differences below do not wrap.
        const std::uint64_t limit = action == SourceCopy ? h.source_size : output;
        if (negative) {
          if (magnitude > cursor) return Problem{Reason::Malformed, at};
          cursor -= magnitude;
        } else {
          if (magnitude > limit - cursor) return Problem{Reason::Malformed, at};
          cursor += magnitude;
        }
        if (action == SourceCopy) {
          if (length > h.source_size - cursor) return Problem{Reason::Malformed, at};
          if (target) std::memcpy(target + output, source + cursor, length);
        } else {
          // Only bytes already written; a copy that overlaps what it writes
          // repeats them, one byte at a time.
          if (cursor >= output) return Problem{Reason::Malformed, at};
          if (target) {
            if (cursor + length <= output) {
              std::memcpy(target + output, target + cursor, length);
            } else {
              for (std::uint64_t i = 0; i < length; ++i) target[output + i] = target[cursor + i];
            }
          }
        }
        cursor += length;
        break;
      }
    }
    output += length;
    ++actions;
  }
  // The actions end where the footer begins, and must have made the whole target.
  if (output != h.target_size) return Problem{Reason::Truncated, end};
  return Problem{};
}

// The image against the source and the target the patch names.
Problem check_image(std::uint64_t source_size, std::uint32_t source_crc, std::uint64_t target_size,
                    std::uint32_t target_crc, Bytes image) {
  const bool source_sized = image.size == source_size;
  const bool target_sized = image.size == target_size;
  if (!source_sized && !target_sized) return Problem{Reason::SourceSize, 0};
  const std::uint32_t crc = crc32(0, image.data, image.size);
  if (source_sized && crc == source_crc) return Problem{};
  if (target_sized && crc == target_crc) return Problem{Reason::AlreadyApplied, 0};
  return Problem{source_sized ? Reason::SourceChecksum : Reason::SourceSize, 0};
}

bool bid(Bytes first) { return framing::bid(first, kSignature); }

PatchFacts read(Bytes patch) {
  PatchFacts facts;
  facts.format = &kBpsPatchFormat;
  facts.identifies_source = true;
  Header h;
  const Problem header = read_header(patch, h);
  if (header.reason == Reason::Malformed && header.at == 0) {  // not BPS at all
    facts.problem = header;
    return facts;
  }
  if (patch.size < kMinSize) {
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
  facts.source_size = h.source_size;
  facts.target_size = h.target_size;
  facts.description.assign(reinterpret_cast<const char*>(patch.data + h.metadata_at), h.metadata_size);
  facts.problem = walk(patch, h, nullptr, nullptr, facts.pieces);
  return facts;
}

Problem fits(const PatchFacts& facts, Bytes, Bytes image) {
  return check_image(facts.source_size, facts.source_crc, facts.target_size, facts.target_crc, image);
}

Problem apply(const PatchFacts& facts, Bytes patch, Bytes source, std::vector<std::uint8_t>& target) {
  target.clear();
  if (!facts.problem.ok()) return facts.problem;
  // The fields again from the patch itself: the walk below trusts nothing else.
  Header h;
  const Problem header = read_header(patch, h);
  if (!header.ok()) return header;
  const Problem image = check_image(h.source_size, h.source_crc, h.target_size, h.target_crc, source);
  if (!image.ok()) return image;
  target.resize(static_cast<std::size_t>(h.target_size));
  std::uint64_t actions = 0;
  const Problem walked = walk(patch, h, source.data, target.data(), actions);
  if (!walked.ok()) {
    target.clear();
    return walked;
  }
  if (crc32(0, target.data(), target.size()) != h.target_crc) return Problem{Reason::TargetChecksum, 0};
  return Problem{};
}

}  // namespace

extern const PatchFormat kBpsPatchFormat = {"BPS", "BPS", "action", "actions", nullptr, ".bps", true, false, true,
                                             kMaxTargetSize, bid, read, nullptr, fits, apply};

}  // namespace ovp
