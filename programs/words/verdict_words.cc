// The one verdict in English (verdict_words.h).
#include "programs/words/verdict_words.h"

#include <cstring>

#include "common/text.h"

namespace ovp::words {

namespace {


// Pads to eight digits, so 0x1A2B is shown as 00001A2B.
std::string hex32(std::uint32_t value) { return printed("%08X", static_cast<unsigned>(value)); }

std::string layout_shown(ImageLayout layout) {
  return std::string(layout_name(layout)) + " (" + layout_extension(layout) + ")";
}

using ull = unsigned long long;

constexpr char kCut[] = "damaged or cut download: fetch it again";
// A tail for a sentence already begun, so it opens with its own colon.
constexpr char kFetchFirst[] =
    ": a damaged patch or another image; fetch the patch again first, and if it says the same, find the image "
    "it was made for";

// Words for a patch that is itself at fault, chosen by v.problem.reason and not by v.kind.
// v.format must be set, as its name goes into most of the texts.
std::string patch_problem(const PatchVerdict& v) {
  const char* name = v.format->name;
  const auto at = static_cast<ull>(v.problem.at);
  switch (v.problem.reason) {
    case Reason::Truncated:
      return kCut + printed(" (it ends inside the %s patch, in the part at byte %llu)", name, at);
    case Reason::PatchChecksum:
      return kCut + printed(" (it holds CRC-32 %s, its bytes give %s)", hex32(v.crc_held).c_str(),
                           hex32(v.crc_made).c_str());
    // The limit that the problem recorded comes first; zero means none was recorded, and the
    // format's max_target stands in. The shift by 20 turns bytes into whole MiB, rounding down:
    // 67108864 becomes 64.
    case Reason::TooLarge:
      return printed("the %s patch claims a size of more than %llu MiB at byte %llu: a malformed patch", name,
                    static_cast<ull>((v.problem.limit ? v.problem.limit : v.format->max_target) >> 20), at);
    case Reason::TrailingData:
      return printed("the %s patch has bytes after its end (found at byte %llu): a damaged download; fetch it again",
                    name, at);
    case Reason::Unsupported:
      return printed("the %s patch uses what this version does not read (at byte %llu): a patch of a newer program",
                    name, at);
    default:
      return printed("the %s patch holds what its format does not allow at byte %llu: a damaged download or a "
                    "patch of another program; fetch it again",
                    name, at);
  }
}

}  // namespace

// Looks at the first character only: "MD5" gives "an", "CRC-32" and "BPS" give "a". The test of
// *name matters because strchr also finds the terminating zero, so an empty name would otherwise
// get "an"; null and empty names give "a".
const char* article(const char* name) {
  // Letters whose names begin with a vowel sound, and the vowels of words.
  return name && *name && std::strchr("AEFHILMNORSXaeiox", *name) ? "an" : "a";
}

// Says what the patch's own checksums tell, the strongest first: a CRC-32 over the patch, then a
// checksum for each piece. The result can be empty, so a caller has to allow for that.
std::string integrity_words(const PatchFacts& f) {
  if (f.has_patch_crc) {
    if (f.patch_crc_stored == f.patch_crc_computed) return "CRC-32 matches (" + hex32(f.patch_crc_stored) + ")";
    return "CRC-32 does not match (it holds " + hex32(f.patch_crc_stored) + ", its bytes give " +
           hex32(f.patch_crc_computed) + ")";
  }
  if (!f.format->piece_checksum) return "no checksum: a cut download cannot always be told";
  if (f.format->piece_checksum && f.problem.ok()) {
    const char* sum = f.format->piece_checksum;
    // Only a patch that identifies its source may claim the checksum for every piece; otherwise
    // the words say that some pieces lack it.
    if (f.identifies_source) return printed("%s %s for every %s", article(sum), sum, f.format->piece);
    return printed("not every %s carries %s %s", f.format->piece, article(sum), sum);
  }
  // Left for a format with piece checksums whose patch was read with a problem: nothing is claimed
  // for its pieces.
  return "";
}

// Turns a verdict into one line without a closing full stop, so that verdict_line can append to
// it. v.format is dereferenced before the switch and must be set for every kind, even those whose
// words do not name the format.
std::string verdict_words(const PatchVerdict& v) {
  const PatchFormat& f = *v.format;
  const char* name = f.name;
  // Agrees with the count: 1 takes the singular, 0 and 2 the plural. Texts that give no count use
  // f.pieces directly.
  const char* pieces = v.pieces == 1 ? f.piece : f.pieces;
  switch (v.kind) {
    case VerdictKind::Whole:
      return printed("a whole %s patch, for an image of %llu bytes with CRC-32 %s", name,
                    static_cast<ull>(v.source_size), hex32(v.source_crc).c_str());
    // Three wordings: the format has no piece checksum, the pieces were checked, or the format has
    // one but this patch does not carry it for each piece. The first test also keeps a null sum
    // out of printed.
    case VerdictKind::WholePieces: {
      if (!f.piece_checksum)
        return printed("a whole %s patch of %llu %s; it holds bytes of the image it was made for, to tell it", name,
                      static_cast<ull>(v.pieces), pieces);
      const char* sum = f.piece_checksum;
      if (v.pieces_checked)
        return printed("a whole %s patch, %s %s for each of its %llu %s", name, article(sum), sum,
                      static_cast<ull>(v.pieces), pieces);
      return printed("a whole %s patch of %llu %s, without %s %s for each: its result cannot be checked", name,
                    static_cast<ull>(v.pieces), pieces, article(sum), sum);
    }
    case VerdictKind::WholeUnchecked:
      return printed("%s %s patch, whole as far as its %s tell: it carries no checksum, so a cut download cannot "
                    "always be told, nor the image it is for",
                    article(name), name, f.pieces);
    case VerdictKind::Damaged:
    case VerdictKind::TooLarge:
    case VerdictKind::Unsupported: return patch_problem(v);
    // Built in parts: the result's size and CRC-32, at most one clause on the layout, then the
    // warning about a missing checksum.
    case VerdictKind::Applies: {
      std::string s = printed("this patch applies to this image; the patched image: %llu bytes, CRC-32 %s",
                             static_cast<ull>(v.result_size), hex32(v.result_crc).c_str());
      // The order decides: an unsure layout is said first, even when v.layout is set. The last
      // branch is for a known image layout other than BigEndian; a BigEndian image patched as it
      // stands gets no layout clause.
      if (v.warnings & kWarnLayoutUnsure)
        s += "; it cannot tell which layout it was made for: applied to the " + layout_shown(ImageLayout::BigEndian) +
             " form, as N64 patches are made";
      else if (v.layout != ImageLayout::None)
        s += "; applied to the " + layout_shown(v.layout) + " form of your image, where the result's boot "
             "checksum holds";
      else if ((v.warnings & kWarnNoImageCheck) && v.image_layout != ImageLayout::None &&
               v.image_layout != ImageLayout::BigEndian)
        s += "; applied to your image as it stands, where the result's boot checksum holds";
      // Stands outside the chain above, so it can follow any of the layout clauses.
      if (v.warnings & kWarnNoImageCheck)
        s += "; it carries no checksum: no program can tell whether this is the image it was made for";
      return s;
    }
    case VerdictKind::AlreadyHolds: return "this image already holds this patch";
    case VerdictKind::HoldsReversible:
      return "this image already holds this patch; applied, it gives back the original";
    case VerdictKind::OtherLayout:
      return printed("this patch is for the %s form of your image: convert it first", layout_shown(v.layout).c_str());
    case VerdictKind::OtherLayoutHolds:
      return printed("the %s form of your image already holds this patch", layout_shown(v.layout).c_str());
    case VerdictKind::OtherImage:
      // Without a source CRC-32 in the patch, only the sizes can be compared, and only when the
      // size was what failed. The next line covers other misfits, and the last return has both
      // CRC-32s to show.
      if (!v.has_source && v.problem.reason == Reason::SourceSize)
        return printed("another image: the patch expects an image of %llu bytes; your image is %llu bytes: find the "
                      "image it was made for",
                      static_cast<ull>(v.source_size), static_cast<ull>(v.image_size));
      if (!v.has_source) return "another image: this patch does not fit your image: find the image it was made for";
      return printed("another image: the patch expects CRC-32 %s of %llu bytes; your image is %s of %llu bytes: find "
                    "the image it was made for",
                    hex32(v.source_crc).c_str(), static_cast<ull>(v.source_size), hex32(v.image_crc).c_str(),
                    static_cast<ull>(v.image_size));
    case VerdictKind::DamagedOrOtherImage: {
      // A format without a piece checksum has a null name here, which must not reach a %s; the
      // plain word takes its place.
      const char* sum = f.piece_checksum ? f.piece_checksum : "checksum";
      return printed("the %s of a %s, decoded from your image, does not match", sum, f.piece) + kFetchFirst;
    }
    case VerdictKind::ImageTooShort:
      return printed("another image: the patch reads past the end of your image (%llu bytes): find the image it was "
                    "made for",
                    static_cast<ull>(v.image_size));
    case VerdictKind::TargetMismatch:
      return "applied to this image, the result is not the patch's target: another image or a damaged patch; find "
             "the image it was made for or fetch the patch again";
    case VerdictKind::ShortResult: {
      std::string s = printed("applied to this image, the result is %llu bytes", static_cast<ull>(v.result_size));
      // Added only when the result is really shorter: 1000 bytes against an image of 4096 gets the
      // clause, an equal or longer result does not.
      if (v.result_size < v.image_size) s += printed(", shorter than your image (%llu bytes)", static_cast<ull>(v.image_size));
      if (v.boot_fails) s += ", and its boot checksum does not hold";
      return s + printed("; the %s format records no whole size, so a patch cut between two %s cannot be told: fetch "
                        "it again, or make sure of the image before you use the result",
                        name, f.pieces);
    }
    // The size and CRC-32 shown are those of the result made from the BigEndian form, whatever
    // layout the image has.
    case VerdictKind::HeaderContradicts:
      return printed("in neither layout does the result's boot checksum hold; the patch carries no checksum and "
                    "cannot tell which layout it was made for; the %s form gives %llu bytes, CRC-32 %s: find the "
                    "image it was made for",
                    layout_shown(ImageLayout::BigEndian).c_str(), static_cast<ull>(v.result_size),
                    hex32(v.result_crc).c_str());
  }
  // Each case above returns, so only a kind without a case gets here; it is worded by its
  // problem's reason.
  return patch_problem(v);
}

}  // namespace ovp::words
