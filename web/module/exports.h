// The page's module: its exports, and what they share. The one list of
// exports, which scripts/web.sh links:
// export: _main _ovp_image_facts _ovp_convert _ovp_fix_checksum _ovp_make_plan _ovp_check
// export: _ovp_page_facts _ovp_identify _ovp_examine _ovp_apply _ovp_digests _ovp_make_bps _ovp_trial
//
// Every export takes paths in the module's file system and returns a JSON
// text that stays valid until the next call of the same export.
//
// Over every patch format (web/module/seam.cc), naming none:
//   ovp_identify(path)
//     What a file is, from its first bytes: {"kind": "patch" | "unreadPatch"
//     | "image" | "archive" | "empty" | "unknown" | "unreadable", "name" (the
//     format's or archive's own name, "" for the rest), "layout" (an image's,
//     or null), "size", "error" (null, or "open", "read", "size": over the
//     largest file read), "facts" (a patch's, or null)}. A patch's facts
//     are those of OVPINFO's JSON report (one writer, OVPINFO.1): "name",
//     "key", "description", "source_size", "source_crc", "target_size",
//     "target_crc" (null when the format records none), "integrity", "crc",
//     "crc_computed", "integrity_text" (OVPINFO's words), "identifies_source",
//     "reversible", "pieces", "pieces_name", "pieces_checked", "rows":
//     [{"label", "key", "value"}] (what only this format records: VCDIFF's
//     names and compressor, OVP's layout), "problem" (null, or a reason's
//     name) and "problem_at".
//   ovp_examine(image_path, patch_path)
//     {"image", "patch": each as ovp_identify gives it, "verdict": the one
//     verdict for a patch of any format read (as OVPINFO's JSON gives it:
//     {"kind", "waivable", "problem", "layout", ...}), else null, "report": for an OVP
//     patch OVPINFO's examination as ovp_check's "check" gives it (rows,
//     facts, message, waivable, status, reason, alreadyHolds, result); for a
//     patch of another format OVPINFO's JSON report (OVPINFO.1), whose
//     "verdict" is the one verdict (formats/verdict.h): {"kind", "waivable",
//     "problem", "layout", "result_size", ...}; null for no patch}.
//   ovp_apply(image_path, patch_path, out_path, force)
//     Writes the result the one verdict made into out_path when the verdict
//     is green, or when `force` is not empty and the verdict may be waived
//     (waivable): an image is patched in the layout the verdict chose and
//     the result given back in the image's own layout. out_path may be
//     image_path: the image is then replaced by the result (a failed write
//     puts the image back).
//     {"ok", "error": null, or "image", "patch" (not read), "notAPatch",
//     "write" (out_path not written), "problem": {"reason", "at"} ("none"
//     when ok), "verdict": the verdict's kind, "convertedTo": the layout
//     the patch was applied in, or null, "size" (when ok)}.
//   ovp_trial(image_path, patch_path)
//     The verdict's result in memory, nothing written: {"ok" (a result was
//     made), "error", "problem", "convertedTo" as ovp_apply gives them,
//     "size" and "crc32" of the result, "result": the boot verdict of the
//     result (boot_json), or null}.
//   ovp_digests(path)
//     The digests release lists give: {"error": null, or "open", "read",
//     "size", "asIs": {"crc32", "md5", "sha1"} of the file as it is,
//     "bigEndian": the same of its BigEndian form when its first bytes tell
//     another layout, else null}.
//   Reasons: "none", "truncated", "malformed", "patchChecksum", "tooLarge",
//   "trailingData", "unsupported", "sourceSize", "sourceChecksum",
//   "sourceMismatch", "sourceTooShort", "targetChecksum", "alreadyApplied".
//
// BPS, made here (web/module/bps_make.cc):
//   ovp_make_bps(original_path, modified_path, description, out_path)
//     Writes the BPS patch that turns the original into the modified image,
//     the description as its metadata, once the patch has been read back
//     through the seam as any BPS patch is: read whole, the original fits it,
//     and applied to the original it gives the modified image byte for byte.
//     {"ok", "error": null, or "original", "modified" (not read), "check"
//     (the patch failed its own check: nothing is written), "write" (out_path
//     not written; nothing is left there), "problem": {"reason", "at", "limit", "piece"} of the
//     check ("none" when ok), "size" (the patch's, when ok), "facts": the
//     patch's as ovp_identify gives them (when ok)}.
//
// OVP's own, kept while the page's worker still calls them:
//   main("OVPMAKE" | "OVPFIX", ...) (entry.cc), ovp_check (check.cc), and
//   the image exports of cartridge.cc (ovp_image_facts, ovp_convert,
//   ovp_fix_checksum, ovp_make_plan, ovp_page_facts: the page's limits and
//   the formats read, {key, name, extensions}, in the registry's order).
#ifndef OVP_WEB_EXPORTS_H_
#define OVP_WEB_EXPORTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/boot.h"
#include "cartridge/cartridge.h"
#include "cartridge/layout.h"
#include "formats/patch.h"
#include "programs/ovpinfo/info.h"

namespace ovp::web {

// An image as the page describes it: what OVPINFO reads of it (its first
// bytes, its size, its boot code), and whether it could be opened at all.
struct ImageFacts : info::ImageFacts {
  bool opened = false;  // it opened; read_failed tells a read that failed after
};

// Reads the facts of the image at `path` by OVPINFO's own reading.
ImageFacts read_image_facts(const char* path);

// An image's name as shown, by the one text rule (common/text.h), as
// OVPINFO shows it.
std::string image_name(const CartridgeHeader& header);

// The facts as a JSON object.
std::string image_json(const ImageFacts& image);

// A boot verdict as a JSON object: variant, status, header and needed words,
// and the verdict in words.
std::string boot_json(const BootVerdict& verdict, std::uint32_t boot_code_crc);

// The layout a name given by the page stands for ("BigEndian", "PairSwapped",
// "LittleEndian", as layout_name gives them); None for any other text.
ImageLayout layout_named(const char* name);

// Writes the file at `in`, taken as layout `from`, to `out` in layout `to`.
// nullptr, or what failed; a file left half written is removed.
const char* convert_path(const char* in, const char* out, ImageLayout from, ImageLayout to);

// A layout as JSON: its name, or null for None.
std::string layout_json(ImageLayout layout);

// A whole file in memory, or why it could not be had.
struct WholeFile {
  std::vector<std::uint8_t> bytes;
  const char* error = nullptr;  // "open", "read", "size" (over kMaxTargetSize)
};

// The file at `path`, whole, when it is `limit` bytes or fewer: an image
// kMaxTargetSize, a patch kMaxPatchSize (formats/patch.h).
WholeFile read_whole(const char* path, std::uint64_t limit);

// Writes `bytes` to `path`; a file left half written is removed.
bool write_whole(const char* path, const std::vector<std::uint8_t>& bytes);


// {"reason", "at", "limit" (TooLarge: the limit passed, in bytes; else 0), "piece"}.
std::string problem_json(const Problem& problem);

// A patch's facts as ovp_identify gives them.
std::string facts_json(const PatchFormat& format, const PatchFacts& facts);

// OVPINFO's examination of the pair as JSON: ovp_check's "check" (check.cc).
std::string ovp_report_json(const char* image_path, const char* patch_path);

}  // namespace ovp::web

#endif  // OVP_WEB_EXPORTS_H_
