// The seam between the programs and the patch formats.
//
// Every patch format lives in a folder of its own under formats/ and offers
// the same operations through one PatchFormat table:
//
//   bid     is this file one of mine? (its first bytes alone)
//   read    what the patch records about itself: its identity (the source and
//           target it names, its description) and its integrity (its own
//           checksums and structure), from the patch alone; light where the
//           format's every part can only be read by decoding it all
//   check   (optional) the rest of the whole check, for a patch given alone:
//           every part that `read` leaves to `apply` read as the format
//           requires; with an image, `apply` finds the same problems
//   fits    is this image the one the patch wants, and if not, why
//   apply   the target, written from the source into a sink, after everything
//           the format lets one check before the first byte is kept
//
// OVPINFO and the page use this seam alone and never name a format's own code;
// OVPMAKE and OVPFIX keep their own passes over OVP, through the same OVP code.
//
// Everything works on whole files in memory (a patch, an image), which is what
// the page holds and what a decoder with copies needs. Nothing here prints or
// exits: reasons are values, and the programs put them into words.
//
// Whole or nothing: `apply` may fill the sink and still fail (a target
// checksum can only be taken at the end); a caller keeps or offers the sink's
// bytes only when `apply` returns Reason::None.
#ifndef OVP_FORMATS_PATCH_H_
#define OVP_FORMATS_PATCH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/layout.h"

namespace ovp {

// A file's bytes, or some of them.
struct Bytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// The largest target any format may claim or produce: far above any cartridge
// (64 MiB) and the 64DD, and what the page can hold twice. A claimed size is
// checked against it before anything is allocated.
inline constexpr std::uint64_t kMaxTargetSize = std::uint64_t{512} << 20;

struct PatchFormat;

// What a file is, told from its first bytes.
enum class FileKind {
  Patch,         // a patch of a format read here: see `format`
  UnreadPatch,   // a patch of a format known by name but not read here (none today)
  Image,         // a cartridge image: see `layout`
  Archive,       // a zip, 7z, gzip or RAR archive
  Empty,         // no bytes at all
  Unknown,       // none of the above
};

// The first bytes that recognition looks at; fewer are fine.
inline constexpr std::size_t kBidSize = 16;

struct Recognition {
  FileKind kind = FileKind::Unknown;
  const PatchFormat* format = nullptr;       // Patch
  ImageLayout layout = ImageLayout::None;    // Image
  const char* name = "";  // what it is, in the format's own name: "BPS",
                          // "PPF", "zip", "7z"; "" for Image, Empty, Unknown
};

// What the file whose first bytes (up to kBidSize) are `first` is.
Recognition recognize(Bytes first);

// Why a patch cannot be used, as a value: the programs put it into words.
enum class Reason {
  None,
  // Found in the patch alone.
  Truncated,       // the patch ends inside a field, a record or a window: a cut file
  Malformed,       // a field holds what the format does not allow
  PatchChecksum,   // the patch's own checksum does not match: a damaged file
  TooLarge,        // a size the patch claims is over a limit: Problem::limit
  TrailingData,    // bytes after the patch's end that the format does not allow
  Unsupported,     // a feature of the format that this version does not read
  // Found against an image.
  SourceSize,      // the image's size is not the source's the patch records
  SourceChecksum,  // the image's CRC-32 is not the source's the patch records
  SourceMismatch,  // another image, told otherwise (an identity, a trial decode)
  SourceTooShort,  // the patch reads past the image's end
  TargetChecksum,  // the result is not the target the patch records
  AlreadyApplied,  // the image already is the patch's target
};

// A reason's name, the one the page, the tools and OVPINFO's JSON give:
// "none", "truncated", "patchChecksum", "sourceMismatch", ...
const char* reason_name(Reason reason);

struct Problem {
  Reason reason = Reason::None;
  std::uint64_t at = 0;     // where in the patch it was found (the patch's problems)
  std::uint64_t limit = 0;  // TooLarge: the limit in bytes that the size passed
                            // (kMaxTargetSize, a format's own); 0 for other reasons
  std::uint64_t piece = 0;  // the piece it was found in, counted from 0, where the
                            // format reads pieces on their own (VCDIFF's windows)
  bool ok() const { return reason == Reason::None; }
};

// A fact that one format records and the others do not (VCDIFF's names and
// compressor, OVP's layout): every front end prints its rows as they come,
// without knowing the format.
struct FactRow {
  std::string label;  // the text report's label: "compressor"
  std::string key;    // the JSON key: "compressor"
  std::string value;  // as shown: "LZMA"
};

// What a patch records about itself, read from the patch alone. A value the
// format does not record has its has_ flag false.
struct PatchFacts {
  const PatchFormat* format = nullptr;  // the table that read it
  Problem problem;           // the patch's own checks; None when it reads whole
  // check_whole ran on these facts: `problem` holds the format's whole check
  // too (a patch given alone).
  bool whole_checked = false;

  std::string description;   // OVP's description, BPS's metadata, VCDIFF's names
  bool has_source_size = false;
  std::uint64_t source_size = 0;
  bool has_source_crc = false;
  std::uint32_t source_crc = 0;   // CRC-32 of the whole source
  bool has_target_size = false;
  std::uint64_t target_size = 0;
  bool has_target_crc = false;
  std::uint32_t target_crc = 0;   // apply gives a target of its source only with this CRC-32
  bool has_patch_crc = false;
  std::uint32_t patch_crc_stored = 0;
  std::uint32_t patch_crc_computed = 0;
  // This patch can tell its source from another image: the format records an
  // identity, or (VCDIFF) every piece carries its checksum.
  bool identifies_source = false;
  bool reversible = false;         // applied to its target it gives its source (UPS)

  std::uint64_t pieces = 0;  // what the format's table calls its pieces, counted

  // The format's own facts, in the order it shows them.
  std::vector<FactRow> rows;
};

// The value of the row under `key`, or "" when the facts hold none.
std::string fact_value(const PatchFacts& facts, const char* key);

// One patch format: what it is and its four operations. A folder under
// formats/ defines its table(s) and names them in its CMakeLists.txt; the
// registry lists them in the order of OVP_PATCH_FORMATS (docs/design.md,
// "Adding a format").
struct PatchFormat {
  const char* name;    // shown: "OVP", "BPS", "UPS", "IPS", "IPS32", "xdelta (VCDIFF)"
  const char* key;     // the stable key of the JSON and the page: "VCDIFF"
  const char* piece;   // what it calls one of its pieces: "record", "window"
  const char* pieces;  // and more than one: "records", "windows"
  // The checksum each piece carries ("Adler-32"), or nullptr: none.
  const char* piece_checksum;
  // The file name extensions its patches go by, space-separated: ".xdelta .vcdiff".
  const char* extensions;
  // Whether its patches can tell their image (an identity of the source, or a
  // checksum of what is decoded from it); IPS cannot. Where only some of its
  // patches can (PPF with its block), the others say so through
  // PatchFacts::identifies_source: see tells_its_image.
  bool tells_image;
  // Whether its patches, applied to their target, give their source (UPS).
  bool reversible;
  // Whether it records the size of the whole target, so that a patch cut
  // between two of its pieces is told; VCDIFF does not.
  bool records_target_size;
  // The largest target it reads (at most kMaxTargetSize).
  std::uint64_t max_target;

  // True when the first bytes (up to kBidSize) are this format's signature.
  bool (*bid)(Bytes first);
  // The patch's identity and integrity, from the patch alone.
  PatchFacts (*read)(Bytes patch);
  // What `read` leaves to `apply` of the whole check, without a source: every
  // part of the patch read as the format requires (VCDIFF: every section
  // decompressed, every window's instructions run without output). nullptr
  // where `read` already checks the whole patch. Called only on facts whose
  // problem is None, and only where no image is given (read_alone): with an
  // image, `apply` finds and reports the same problems.
  Problem (*check)(const PatchFacts& facts, Bytes patch);
  // Whether `image`, as it stands, is the source the patch wants (None), or
  // why not: AlreadyApplied when it is the target. Decodes no more than a
  // trial needs. Called only on facts whose problem is None.
  Problem (*fits)(const PatchFacts& facts, Bytes patch, Bytes image);
  // Writes the target made from `source` into `target` (emptied first).
  // The result counts only when this returns None.
  Problem (*apply)(const PatchFacts& facts, Bytes patch, Bytes source,
                   std::vector<std::uint8_t>& target);
};

// The patch given alone, checked whole: the format's `check` (where it has
// one) run on facts that `read` found whole, its problem put into
// facts.problem. Runs once: facts.whole_checked says it ran.
void check_whole(PatchFacts& facts, Bytes patch);

// `read` and then check_whole: what a front end shows of a patch given alone.
PatchFacts read_alone(const PatchFormat& format, Bytes patch);

// The formats read here, in the order in which they bid (the registry,
// generated from OVP_PATCH_FORMATS).
struct PatchFormats {
  const PatchFormat* const* begin_;
  std::size_t size_;
  const PatchFormat* const* begin() const { return begin_; }
  const PatchFormat* const* end() const { return begin_ + size_; }
  std::size_t size() const { return size_; }
};
PatchFormats patch_formats();

// The format whose signature begins `first`, or nullptr.
const PatchFormat* format_of(Bytes first);

// Whether the patch read into `facts` can tell its image: its format can,
// and it carries what tells it (a PPF patch without its block cannot). A
// format whose pieces carry checksums tells by them, even where some piece
// has none (it is then said of the pieces, not of the image).
bool tells_its_image(const PatchFacts& facts);

// The table whose key is `key` ("UPS"), or nullptr: an unknown format.
const PatchFormat* patch_format(const char* key);

// The largest patch any front end reads into memory: no patch of a target
// within kMaxTargetSize is larger than the target and its bookkeeping.
inline constexpr std::uint64_t kMaxPatchSize = 2 * kMaxTargetSize;

// An image held against a patch in each of the three layouts.
struct Fit {
  Problem as_is;                           // the image as it stands
  ImageLayout fits_layout = ImageLayout::None;  // the other layout in which it
                                                // is the patch's source, if any
  ImageLayout holds_layout = ImageLayout::None; // the other layout in which it
                                                // already is the target, if any
};

// `image` as it stands and, when that does not fit, converted to the other
// two layouts. `image_layout` is the layout its first bytes tell.
Fit fit_in_layouts(const PatchFormat& format, const PatchFacts& facts, Bytes patch, Bytes image,
                   ImageLayout image_layout);

}  // namespace ovp

#endif  // OVP_FORMATS_PATCH_H_
