// The verdict: the line OVPFIX (without -f) would print, in the order it
// checks, and the reason in words. With both files the exit status is the
// one OVPFIX would end with on a copy of the image: the front field by field
// (the format library's check), then the whole patch (its CRC, records at
// 2^31 or more, a record cut short), then the target size.
#include <cstring>

#include "formats/ovp/messages.h"
#include "programs/ovpinfo/info.h"
#include "programs/ovpinfo/messages.h"
#include "programs/words/verdict_words.h"

namespace ovp::info {

namespace {

Summary fails(const char* message, std::string reason, bool waivable = false) {
  Summary v;
  v.message = message;
  v.waivable = waivable;
  v.reason = std::move(reason);
  v.status = 1;
  return v;
}

// Why a front field fails, given the check that judged it.
Summary front_fails(const Report& r, const FrontCheck& check, FrontField field) {
  const FieldCheck& f = check[field];
  const PatchFacts& patch = r.patch;
  const ImageFacts& image = r.image;
  if (f.cut) {
    if (field == FrontField::Signature) {
      // Fewer than five bytes: a cut download when they begin the signature.
      const bool prefix = std::memcmp(patch.front, kSignature, patch.front_size) == 0;
      return fails(f.message, prefix && patch.front_size > 0 ? std::string(msg::kCut) : msg::kNotAPatch);
    }
    return fails(f.message, msg::kCut + format(msg::kCutInFront, static_cast<long long>(patch.front_size),
                                               front_field_name(field)));
  }
  switch (field) {
    case FrontField::Signature: {
      // A file known by its first bytes is named.
      const Recognition& known = patch.recognition;
      if (known.kind == FileKind::UnreadPatch) return fails(f.message, format(msg::kUnreadPatch, known.name));
      if (known.kind == FileKind::Archive) return fails(f.message, format(msg::kArchive, known.name));
      return fails(f.message, patch.looks_like_image ? msg::kSwapped : msg::kNotAPatch);
    }
    case FrontField::PatchType:
      return fails(f.message, format(msg::kUnknownType, unsigned{f.patch[0]}));
    case FrontField::EncodingMethod:
      return fails(f.message, format(msg::kUnknownMethod, unsigned{f.patch[0]}));
    default:
      break;
  }

  // The image's side: too short, or in another layout than the patch's.
  if (image.size < static_cast<std::int64_t>(kOrderSignatureSize) || f.verdict == ovp::Verdict::Missing)
    return fails(f.message, format(msg::kShortImage, static_cast<long long>(image.size)), f.waivable);
  const ImageLayout wanted = layout_of_image_format(check[FrontField::ImageFormat].patch[0]);
  if (wanted != ImageLayout::None && image.layout != wanted) {
    if (image.layout == ImageLayout::None)
      return fails(f.message,
                   format(msg::kNoLayout, show_hex(image.head, kOrderSignatureSize).c_str(), show_layout(wanted).c_str()),
                   f.waivable);
    return fails(f.message, format(msg::kLayout, show_layout(image.layout).c_str(), show_layout(wanted).c_str()),
                 f.waivable);
  }
  switch (field) {
    case FrontField::CartridgeId:
      return fails(f.message, format(msg::kOtherGame, show_chars(f.patch, kCartridgeIdSize).c_str(),
                                     show_chars(f.found, kCartridgeIdSize).c_str()));
    case FrontField::CountryCode:
      return fails(f.message,
                   format(msg::kOtherCountry, show_country(f.patch[0]).c_str(), show_country(f.found[0]).c_str()),
                   true);
    case FrontField::Checksum:
      if (r.pair.already_holds) return fails(f.message, msg::kAlreadyHolds, true);
      return fails(f.message, format(msg::kOtherChecksum, show_checksum(f.patch).c_str(), show_checksum(f.found).c_str()),
                   true);
    default:
      // A patch for either of the two layouts, and an image in the third.
      if (wanted == ImageLayout::None)
        return fails(f.message, format(msg::kLayoutEither, show_layout(image.layout).c_str()));
      return fails(f.message, format(msg::kLayout, show_layout(image.layout).c_str(), show_layout(wanted).c_str()));
  }
}

// The first fault of the patch on its own, in the order OVPFIX meets it with
// an image that fits; status 0 when there is none.
Summary patch_fails(const Report& r, const FrontCheck& check) {
  const PatchFacts& patch = r.patch;
  // The front: its own fields, and a cut anywhere in it.
  for (std::size_t i = 0; i < kFrontFieldCount; ++i) {
    const auto field = static_cast<FrontField>(i);
    const FieldCheck& f = check.fields[i];
    const bool own = field == FrontField::Signature || field == FrontField::PatchType ||
                     field == FrontField::EncodingMethod;
    if (f.message && (f.cut || own)) return front_fails(r, check, field);
  }
  // The whole patch, read before the image changes.
  if (patch.has_crc && patch.crc_stored != patch.crc_computed)
    return fails(pass_text::kPatchCorrupt, std::string(msg::kCut) + msg::kCrcDiffers);
  if (patch.far_at >= 0)
    return fails(pass_text::kSeekFailed,
                 format(msg::kFarOffset, static_cast<long long>(patch.far_at), patch.far_offset));
  if (patch.cut_at >= 0)
    return fails(front_text::kPatchTruncated,
                 msg::kCut + format(msg::kCutInRecord, static_cast<long long>(patch.cut_at)));
  // The size it brings the image to.
  const std::int32_t target = get_le32(patch.front + kTargetSizeOffset);
  if (target < 0)
    return fails(pass_text::kTruncateFailed, format(msg::kHugeTarget, static_cast<std::uint32_t>(target)));
  Summary v;
  v.status = 0;
  return v;
}

Summary image_alone(const Report& r) {
  const ImageFacts& image = r.image;
  if (image.looks_like_patch ||
      recognize(Bytes{image.head, image.head_size}).kind == FileKind::Patch)
    return fails(nullptr, msg::kImageIsPatch);
  if (image.size < static_cast<std::int64_t>(kOrderSignatureSize))
    return fails(nullptr, format(msg::kShortImage, static_cast<long long>(image.size)));
  if (image.layout == ImageLayout::None)
    return fails(nullptr, format(msg::kNoImage, show_hex(image.head, kOrderSignatureSize).c_str()));
  Summary v;
  v.status = 0;
  v.reason = format(msg::kImageRead, show_layout(image.layout).c_str());
  return v;
}

}  // namespace

Summary decide_other(const Report& r) {
  const PatchFacts& patch = r.patch;
  if (!patch.error.empty()) return fails(nullptr, patch.error);
  // The one verdict, in the one library's words.
  const PatchVerdict& verdict = r.pair.verdict;
  Summary v;
  v.status = status(verdict);
  v.waivable = waivable(verdict);
  v.reason = words::verdict_words(verdict);
  return v;
}

Summary decide(const Report& r) {
  const PatchFacts& patch = r.patch;
  const ImageFacts& image = r.image;
  // Files that cannot be read: the image first, as OVPFIX opens it first.
  if (image.given && !image.error.empty()) return fails(nullptr, image.error);
  // A patch of another format: OVPFIX does not read it, so no line of its.
  if (patch.given && patch.other_format) return decide_other(r);
  // OVPFIX says so when it cannot read the patch, not when it cannot open it.
  if (patch.given && !patch.error.empty())
    return fails(patch.read_failed ? pass_text::kReadFailed : nullptr, patch.error);
  if (!patch.given) return image_alone(r);

  const FrontCheck alone = check_front(patch.front, patch.front_size, nullptr, 0, 0);
  if (!image.given) {
    Summary v = patch_fails(r, alone);
    if (v.status == 0)
      v.reason = format(msg::kPatchWhole, show_patch_layout(patch.front[kPatchHeaderSize]).c_str());
    return v;
  }

  // Both: the front against the image, in OVPFIX's order, then the patch.
  const FrontCheck& check = r.pair.front;
  if (check.message) {
    for (std::size_t i = 0; i < kFrontFieldCount; ++i)
      if (check.fields[i].message == check.message) return front_fails(r, check, static_cast<FrontField>(i));
  }
  Summary v = patch_fails(r, alone);
  if (v.status != 0) return v;
  const PairFacts& pair = r.pair;
  if (pair.already_holds) {
    v.reason = msg::kAppliesNothing;
  } else {
    v.reason = msg::kApplies;
    if (pair.result_known) {
      v.reason += format(msg::kResult, show_boot_verdict(pair.result_verdict).c_str());
      if (pair.result_verdict.status == BootStatus::Stale) v.reason += msg::kStaleHint;
    }
  }
  return v;
}

}  // namespace ovp::info
