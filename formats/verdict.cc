// The one verdict (formats/verdict.h).
#include "formats/verdict.h"

#include <algorithm>
#include <cstring>

#include "common/crc32.h"

namespace ovp {

namespace {

PatchVerdict begin(const PatchFacts& facts) {
  PatchVerdict v;
  v.format = facts.format;
  v.problem = facts.problem;
  v.crc_held = facts.patch_crc_stored;
  v.crc_made = facts.patch_crc_computed;
  v.pieces = facts.pieces;
  v.pieces_checked = facts.identifies_source;
  v.has_source = facts.has_source_size && facts.has_source_crc;
  v.source_size = facts.source_size;
  v.source_crc = facts.source_crc;
  return v;
}

// A problem of the patch itself.
PatchVerdict problem_of(PatchVerdict v, const Problem& problem) {
  v.problem = problem;
  switch (problem.reason) {
    case Reason::TooLarge: v.kind = VerdictKind::TooLarge; break;
    case Reason::Unsupported: v.kind = VerdictKind::Unsupported; break;
    default: v.kind = VerdictKind::Damaged; break;
  }
  return v;
}

std::uint32_t take_image_crc(PatchVerdict& v, Bytes image) {
  if (!v.has_image_crc) {
    v.image_crc = crc32(0, image.data, image.size);
    v.has_image_crc = true;
  }
  return v.image_crc;
}

bool boot_holds(BootStatus status) { return status == BootStatus::Valid || status == BootStatus::Matches; }

BootStatus boot_of(const std::vector<std::uint8_t>& bytes) {
  return boot_verdict(boot_facts(bytes.data(), bytes.size())).status;
}

bool same_bytes(const std::vector<std::uint8_t>& a, Bytes b) {
  return a.size() == b.size && (b.size == 0 || std::memcmp(a.data(), b.data, b.size) == 0);
}

// One try of the apply: on the image as it stands, or on its `layout` form
// (the result converted back to the image's layout).
struct Try {
  Problem problem;
  std::vector<std::uint8_t> result;
  BootStatus boot = BootStatus::Unknown;
};

Try try_apply(const PatchFacts& facts, Bytes patch, Bytes image, ImageLayout image_layout, ImageLayout layout) {
  Try t;
  if (layout == ImageLayout::None) {
    t.problem = facts.format->apply(facts, patch, image, t.result);
  } else {
    std::vector<std::uint8_t> copy(image.data, image.data + image.size);
    convert_layout(copy.data(), copy.size(), image_layout, layout);
    t.problem = facts.format->apply(facts, patch, Bytes{copy.data(), copy.size()}, t.result);
    if (t.problem.ok()) convert_layout(t.result.data(), t.result.size(), layout, image_layout);
  }
  if (t.problem.ok()) t.boot = boot_of(t.result);
  return t;
}

// The verdict on a result made, kept in `out` when asked for. `target_checked`:
// the format's apply held this very result to the target's CRC-32 that the
// patch records, which is then the result's (not taken a second time).
PatchVerdict with_result(PatchVerdict v, Try& t, std::vector<std::uint8_t>* out, const PatchFacts& facts,
                         bool target_checked) {
  v.has_result = true;
  v.result_size = t.result.size();
  v.result_crc = target_checked && facts.has_target_crc && facts.has_target_size && t.result.size() == facts.target_size
                     ? facts.target_crc
                     : crc32(0, t.result.data(), t.result.size());
  v.result_boot = t.boot;
  if (out) *out = std::move(t.result);
  return v;
}

// An apply that failed after the image fitted.
PatchVerdict apply_failed(PatchVerdict v, const PatchFormat& format, const Problem& problem) {
  v.problem = problem;
  if (problem.reason == Reason::TargetChecksum) {
    v.kind = format.piece_checksum ? VerdictKind::DamagedOrOtherImage : VerdictKind::TargetMismatch;
    return v;
  }
  if (problem.reason == Reason::SourceTooShort) {
    v.kind = VerdictKind::ImageTooShort;
    return v;
  }
  return problem_of(v, problem);
}

// A format that cannot tell its image: the cartridge decides the layout. It
// writes at offsets, so the first kBootChecksumEnd bytes of each form, patched,
// are the first bytes of that form's result: the trial is made on them, and
// the whole patch applied once, in the form chosen.
PatchVerdict judge_untold(PatchVerdict v, const PatchFacts& facts, Bytes patch, Bytes image,
                          std::vector<std::uint8_t>* out) {
  v.warnings |= kWarnNoImageCheck;
  const bool other_layout = v.image_layout != ImageLayout::None && v.image_layout != ImageLayout::BigEndian;
  if (other_layout) {
    const Bytes head{image.data, std::min(image.size, kBootChecksumEnd)};
    const Try as_is = try_apply(facts, patch, head, v.image_layout, ImageLayout::None);
    const Try big_endian = try_apply(facts, patch, head, v.image_layout, ImageLayout::BigEndian);
    const bool a = as_is.problem.ok() && boot_holds(as_is.boot);
    const bool b = big_endian.problem.ok() && boot_holds(big_endian.boot);
    if (!(a && !b)) {
      v.layout = ImageLayout::BigEndian;
      if (a == b) v.warnings |= kWarnLayoutUnsure;
    }
    // Neither result's header holds, where the boot code is known: never green.
    v.kind = !a && !b && (as_is.boot == BootStatus::Stale || big_endian.boot == BootStatus::Stale)
                 ? VerdictKind::HeaderContradicts
                 : VerdictKind::Applies;
  } else {
    v.kind = VerdictKind::Applies;
  }
  Try chosen = try_apply(facts, patch, image, v.image_layout, v.layout);
  if (!chosen.problem.ok()) {
    // What little such a patch may hold of its image (none of IPS's records
    // do) still tells an image that already holds it, or another.
    v.problem = chosen.problem;
    switch (chosen.problem.reason) {
      case Reason::AlreadyApplied: v.kind = VerdictKind::AlreadyHolds; return v;
      case Reason::SourceSize:
      case Reason::SourceChecksum:
      case Reason::SourceMismatch: v.kind = VerdictKind::OtherImage; return v;
      default: return apply_failed(v, *facts.format, chosen.problem);
    }
  }
  if (v.kind == VerdictKind::Applies && same_bytes(chosen.result, image)) {
    v.kind = VerdictKind::AlreadyHolds;  // in the form `layout` names
    return v;
  }
  return with_result(v, chosen, out, facts, false);
}


}  // namespace

PatchVerdict judge_alone(const PatchFacts& read, Bytes patch) {
  PatchFacts facts = read;
  check_whole(facts, patch);
  PatchVerdict v = begin(facts);
  if (!facts.problem.ok()) return problem_of(v, facts.problem);
  if (v.has_source) {
    v.kind = VerdictKind::Whole;
  } else if (!tells_its_image(facts)) {
    v.kind = VerdictKind::WholeUnchecked;
    v.warnings |= kWarnNoImageCheck;
  } else {
    v.kind = VerdictKind::WholePieces;
  }
  return v;
}

PatchVerdict judge(const PatchFacts& facts, Bytes patch, Bytes image, std::vector<std::uint8_t>* out) {
  if (out) out->clear();
  PatchVerdict v = begin(facts);
  v.image_size = image.size;
  v.image_layout = image.size >= kOrderSignatureSize ? detect_image_layout(image.data) : ImageLayout::None;
  if (!facts.problem.ok()) return problem_of(v, facts.problem);
  const PatchFormat& format = *facts.format;
  if (!tells_its_image(facts)) return judge_untold(v, facts, patch, image, out);

  const Fit fit = fit_in_layouts(format, facts, patch, image, v.image_layout);
  v.problem = fit.as_is;
  switch (fit.as_is.reason) {
    case Reason::None: break;
    case Reason::AlreadyApplied: v.kind = VerdictKind::AlreadyHolds; return v;
    case Reason::SourceSize:
    case Reason::SourceChecksum:
    case Reason::SourceMismatch:
    case Reason::SourceTooShort:
      if (fit.fits_layout != ImageLayout::None) {
        // Made in that form and given back in the image's own, for a
        // front end that converts (it is no green verdict).
        v.kind = VerdictKind::OtherLayout;
        v.layout = fit.fits_layout;
        Try t = try_apply(facts, patch, image, v.image_layout, fit.fits_layout);
        if (!t.problem.ok()) return apply_failed(v, format, t.problem);
        return with_result(v, t, out, facts, false);
      } else if (fit.holds_layout != ImageLayout::None) {
        v.kind = VerdictKind::OtherLayoutHolds;
        v.layout = fit.holds_layout;
      } else if (fit.as_is.reason == Reason::SourceTooShort) {
        v.kind = VerdictKind::ImageTooShort;
      } else if (fit.as_is.reason == Reason::SourceMismatch && format.piece_checksum) {
        v.kind = VerdictKind::DamagedOrOtherImage;
      } else {
        v.kind = VerdictKind::OtherImage;
        take_image_crc(v, image);
      }
      return v;
    default: return problem_of(v, fit.as_is);
  }

  // It fits as the image stands: the whole apply decides.
  Try t = try_apply(facts, patch, image, v.image_layout, ImageLayout::None);
  if (!t.problem.ok()) return apply_failed(v, format, t.problem);
  const bool is_target = facts.reversible && facts.has_target_crc && facts.has_target_size &&
                         image.size == facts.target_size && take_image_crc(v, image) == facts.target_crc &&
                         !(facts.has_source_crc && facts.source_crc == facts.target_crc &&
                           facts.source_size == facts.target_size);
  if (is_target) {
    v.kind = VerdictKind::HoldsReversible;  // the result is the source: its CRC-32 is taken
    return with_result(v, t, out, facts, false);
  }
  if (same_bytes(t.result, image)) {
    v.kind = VerdictKind::AlreadyHolds;
    return v;
  }
  v.kind = VerdictKind::Applies;
  if (!format.records_target_size) {
    const BootStatus image_boot = boot_verdict(boot_facts(image.data, image.size)).status;
    const bool fails = t.boot == BootStatus::Stale || (boot_holds(image_boot) && !boot_holds(t.boot));
    v.boot_fails = fails;
    if (t.result.size() < image.size || fails) v.kind = VerdictKind::ShortResult;
  }
  // Applied from its source as the image stands: a format that records the
  // target's CRC-32 held the result to it.
  return with_result(v, t, out, facts, true);
}

int status(const PatchVerdict& v) {
  switch (v.kind) {
    case VerdictKind::Whole:
    case VerdictKind::WholePieces:
    case VerdictKind::WholeUnchecked:
    case VerdictKind::Applies: return 0;
    default: return 1;
  }
}

bool waivable(const PatchVerdict& v) {
  return v.kind == VerdictKind::HoldsReversible || v.kind == VerdictKind::ShortResult ||
         v.kind == VerdictKind::HeaderContradicts;
}

bool keeps_result(const PatchVerdict& v, bool convert, bool force) {
  if (!v.has_result) return false;
  return status(v) == 0 || (convert && v.kind == VerdictKind::OtherLayout) || (force && waivable(v));
}

const char* verdict_kind_name(VerdictKind kind) {
  switch (kind) {
    case VerdictKind::Whole: return "whole";
    case VerdictKind::WholePieces: return "wholePieces";
    case VerdictKind::WholeUnchecked: return "wholeUnchecked";
    case VerdictKind::Damaged: return "damaged";
    case VerdictKind::TooLarge: return "tooLarge";
    case VerdictKind::Unsupported: return "unsupported";
    case VerdictKind::Applies: return "applies";
    case VerdictKind::AlreadyHolds: return "alreadyHolds";
    case VerdictKind::HoldsReversible: return "holdsReversible";
    case VerdictKind::OtherLayout: return "otherLayout";
    case VerdictKind::OtherLayoutHolds: return "otherLayoutHolds";
    case VerdictKind::OtherImage: return "otherImage";
    case VerdictKind::DamagedOrOtherImage: return "damagedOrOtherImage";
    case VerdictKind::ImageTooShort: return "imageTooShort";
    case VerdictKind::TargetMismatch: return "targetMismatch";
    case VerdictKind::ShortResult: return "shortResult";
    case VerdictKind::HeaderContradicts: return "headerContradicts";
  }
  return "damaged";
}

}  // namespace ovp
