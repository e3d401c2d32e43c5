// OVPINFO's process-wide state, what it finds in its two files, and the
// operations that cross its files. The state and the run are in run.cc.
//
// OVPINFO only reads: each file is opened for reading alone, read front to
// back through fixed buffers, and closed. Nothing is written, created or
// locked. The patch's first bytes tell what it is (the seam's recognize).
// For an OVP patch (or a file that is no patch read here) the image is read
// first (its cartridge header and the first megabyte the boot checksum
// covers), then the patch, once, to its end; with both files, each record is
// held against the image's bytes on the way. For a patch of another format
// both files are held whole in memory, as the seam reads them, the image's
// digests taken on the one read of it; the patch is applied into memory to
// be sure that it would apply. An image alone is read once more, to its end,
// for its digests.
#ifndef OVP_PROGRAMS_OVPINFO_INFO_H_
#define OVP_PROGRAMS_OVPINFO_INFO_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <vector>

#include "cartridge/boot.h"
#include "cartridge/cartridge.h"
#include "cartridge/layout.h"
#include "common/json.h"
#include "common/platform.h"
#include "common/text.h"
// OVP's front, field by field (OVPFIX's lines): the one header of OVP's own
// code that the report needs; the examination's reader is in examination.h.
#include "formats/ovp/front.h"
#include "formats/patch.h"
#include "formats/verdict.h"

namespace ovp::info {

// What the patch holds, as far as it could be read.
struct PatchFacts {
  bool given = false;
  const char* path = nullptr;
  std::string error;  // why the file could not be opened or read, in the system's words
  bool read_failed = false;  // it opened, but a read failed
  std::int64_t size = 0;
  std::uint8_t front[kFixedPartSize] = {};
  std::size_t front_size = 0;  // fewer than kFixedPartSize: the patch ends inside its front
  bool looks_like_image = false;  // it begins with a cartridge image's signature

  // The records, walked when the front is whole and of a known type and method.
  bool walked = false;
  std::int64_t records = 0;
  std::int64_t data_records = 0;
  std::int64_t fill_records = 0;
  std::int64_t bytes_written = 0;    // the data bytes and repeat counts, added up
  std::int64_t lowest = -1;          // the first and last image byte a record writes
  std::int64_t highest = -1;         // (-1 when none writes a byte)
  std::int64_t reach = 0;            // the furthest end of a record that writes bytes
  std::int64_t cut_at = -1;          // patch offset of a record cut short by the end
  std::int64_t far_at = -1;          // patch offset of the first record at 2^31 or more
  std::uint32_t far_offset = 0;      // and the offset it names
  std::size_t stray = 0;             // 1 to 3 bytes after the last record
  bool has_crc = false;
  std::uint32_t crc_stored = 0;
  std::uint32_t crc_computed = 0;

  // What its first bytes tell (nothing when they could not be read).
  Recognition recognition;
  // A patch of a format other than OVP, read whole through the seam: what it
  // records and its own checks are in `seam`, the rest above is unused.
  bool other_format = false;
  ovp::PatchFacts seam;

  bool readable() const { return given && error.empty(); }
};

// The digests release lists give for an image, of its bytes as they stand and
// of its BigEndian (.z64) form (the same bytes when it is BigEndian; none
// when its layout is unknown). The CRC-32 of the bytes as they stand is taken
// whenever the image is read whole; the rest only for a report that shows
// them (`known`).
struct ImageHashes {
  bool known = false;
  std::uint32_t crc32 = 0;
  std::string md5, sha1;  // lowercase hex, as md5sum and sha1sum print them
  bool has_z64 = false;
  std::uint32_t z64_crc32 = 0;
  std::string z64_md5, z64_sha1;
};

// What the image holds.
struct ImageFacts {
  bool given = false;
  const char* path = nullptr;
  std::string error;
  bool read_failed = false;  // it opened, but a read failed
  std::int64_t size = 0;
  std::uint8_t head[kCartridgeHeaderSize] = {};
  std::size_t head_size = 0;  // fewer than kCartridgeHeaderSize: a short image
  ImageLayout layout = ImageLayout::None;
  bool looks_like_patch = false;  // it begins with a patch's signature
  CartridgeHeader header;
  BootFacts boot;
  BootVerdict boot_verdict;
  ImageHashes hashes;  // taken for an image alone and beside a patch of another format

  bool readable() const { return given && error.empty(); }
};

// The two files held against each other.
struct PairFacts {
  FrontCheck front;            // every field of the front against the image
  bool holds_checked = false;  // the records were held against the image
  bool already_holds = false;  // every record stands in the image, which has the target size
  bool result_known = false;   // what the patched image would be is known
  std::int64_t result_size = 0;
  BootFacts result_boot;
  BootVerdict result_verdict;

  // A patch of another format: the one verdict (formats/verdict.h), alone or
  // against the image.
  bool judged = false;  // against the image
  PatchVerdict verdict;
};

// The one line that sums it all up, and the exit status.
struct Summary {
  const char* message = nullptr;  // the line OVPFIX (without -f) prints, or nullptr
  bool waivable = false;          // OVPFIX -f goes on past it
  std::string reason;             // in words, with what to do
  int status = 1;
};

// Everything OVPINFO finds in its files and says of them: what `examine`
// returns and what the reports print.
struct Report {
  PatchFacts patch;
  ImageFacts image;
  PairFacts pair;
  Summary summary;
};

// Reads the image at `image_path` and the patch at `patch_path` (either may
// be nullptr: not given; one at least is given) and judges them. Only reads:
// nothing is written, created or locked, and nothing is kept between calls.
// Without `digests` the image's MD5s, SHA-1s and z64 CRC-32 are not taken
// (for a report that shows the verdict alone); the verdict is the same.
Report examine(const char* image_path, const char* patch_path, bool digests = true);

// The process-wide state of a run: the options, and the report.
struct State {
  bool json = false;   // -j: one JSON object
  bool quiet = false;  // -q: the verdict line alone
  bool help = false;   // -h: the usage, status 0
  const char* image_path = nullptr;
  const char* patch_path = nullptr;
  Report report;

  void reset();
};
extern State state;

// The whole program: parses the command line, examines the files, prints
// the report and returns the exit status (run.cc).
int run(int argc, char* const* argv);

// The verdict on what was read (verdict.cc).
Summary decide(const Report& r);

// The report on standard output (text.cc, json.cc); with `quiet` the
// verdict alone.
void print_text(const Report& r, bool quiet);
void print_json(const Report& r, bool quiet);
// A patch's facts (the seam's) as OVPINFO's JSON report gives them, added to
// `o`: the one writer of them (the page's module gives the same).
void add_seam_facts(JsonObject& o, const ovp::PatchFacts& facts);
// The one verdict as OVPINFO's JSON gives it: its kind and its parameters,
// null where the kind has none (the page's module gives the same).
std::string verdict_json(const PatchVerdict& v);
// The JSON report as text, the one object print_json prints (the page's
// module returns it too).
std::string report_json(const Report& r, bool quiet);

// The front's fields that OVPINFO's text, its JSON and the page show, in the
// order they stand (fields.cc): how each is named and how its value is shown.
struct FieldShown {
  FrontField field;
  const char* label;        // the text report, the patch alone: "for layout"
  const char* pair_label;   // the text report, beside the image: "layout"
  const char* page_label;   // the page's table: "Layout"
  const char* json_key;     // the JSON report's patch object: "layout"
  const char* verdict_key;  // the JSON report's "fields" object: "layout"
  // The patch's value (held whole): as text (the report and the page), as
  // JSON; and the image's as text, beside it.
  std::string (*text)(const FieldCheck& f);
  std::string (*json)(const FieldCheck& f);
  std::string (*found)(const FieldCheck& f, const ImageFacts& image);
  bool from_image = false;  // the image's value is the check's found bytes
                            // (absent when found_size is 0)
};
inline constexpr std::size_t kFieldsShownCount = 5;
extern const FieldShown kFieldsShown[kFieldsShownCount];
// The row of a field of the table (the first row for any other field).
const FieldShown& field_shown(FrontField field);

// Shown values, for both reports (show.cc).
// printf into a string, up to 1023 bytes (common/text.h).
inline std::string (*const format)(const char* pattern, ...) = printed;
// "cannot open PATH: why" from msg::kCannotOpen or kCannotRead, why in the
// system's words for errno.
std::string file_error(const char* pattern, const char* path);
// The file at `path` opened to be read, without a stdio buffer when
// `unbuffered` (its reader keeps its own); null with msg::kCannotOpen's words
// in `error` when it cannot be opened.
std::FILE* open_to_read(const char* path, std::string& error, bool unbuffered);
std::string show_hex(const std::uint8_t* bytes, std::size_t size);  // "80 37 12 40"; 8 bytes "1E0788E3 39EAEFE0"
std::string show_checksum(const std::uint8_t checksum[kChecksumSize]);
std::string show_chars(const std::uint8_t* bytes, std::size_t size);  // "AB" (41 42), control bytes as '?'
std::string show_country(std::uint8_t code);                         // "E (North America)"
std::string show_words(const BootChecksum& words);                   // "1E0788E3 39EAEFE0"
std::string show_layout(ImageLayout layout);                         // "BigEndian (.z64)"
std::string show_patch_layout(std::uint8_t image_format);             // for the image_format byte
std::string show_boot_verdict(const BootVerdict& verdict);           // "valid (6102)", ...
std::string show_description(const std::uint8_t field[kDescriptionSize]);
std::string show_hex32(std::uint32_t value);                          // "0A1B2C3D"
// The verdict on a patch of another format (verdict.cc): the one verdict's.
Summary decide_other(const Report& r);

}  // namespace ovp::info

#endif  // OVP_PROGRAMS_OVPINFO_INFO_H_
