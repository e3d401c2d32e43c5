// One examination under way, and the steps that fill its report: OVPINFO's
// own reading of OVP patches through the OVP reader and preview.
#ifndef OVP_PROGRAMS_OVPINFO_EXAMINATION_H_
#define OVP_PROGRAMS_OVPINFO_EXAMINATION_H_

#include <cstdio>
#include <memory>

#include "formats/ovp/preview.h"
#include "formats/ovp/reader.h"
#include "programs/ovpinfo/info.h"

namespace ovp::info {

// One examination under way: the report it fills, the image open while the
// patch is read, the preview of the records on it, and the patch's reader
// with the buffer it reads through.
struct Examination {
  Report report;
  FileView image_bytes;  // the whole image, for a patch of another format
  std::FILE* image_file = nullptr;
  std::unique_ptr<PatchPreview> preview;
  PatchReader patch_reader;
  std::unique_ptr<ReadBuffer> patch_buffer = std::make_unique<ReadBuffer>();

  Examination() = default;
  Examination(const Examination&) = delete;
  Examination& operator=(const Examination&) = delete;
  ~Examination() {
    if (image_file) std::fclose(image_file);
  }
};

// Reads the image into x.report.image (image.cc), and keeps it open for a
// patch that follows.
void read_image(Examination& x);
// Reads the patch into x.report.patch, to its end (patch.cc). With a
// readable image, checks the front against it and hands every record to
// pair_take_records on the way.
void read_patch(Examination& x);

// The patch's first bytes, recognised (formats.cc); nothing when they cannot
// be read, which read_patch tells.
void recognize_patch(Examination& x);
// The image's digests (its CRC-32 alone without `digests`), from its first
// byte to its last in one pass, and held whole in x.image_bytes when `keep`
// (hashes.cc). False after a failed read, which has been told.
bool hash_image(Examination& x, bool keep, bool digests);
// A patch of another format, read whole and checked through the seam; with a
// readable image held in x.image_bytes, held against it in every layout and
// applied into memory when it fits (formats.cc).
void read_other_patch(Examination& x);

// With both files (pair.cc): starts the preview of the patch on the image
// once the front has been checked; takes the whole records in [p, end), in
// file order; then takes the preview's findings.
void pair_begin(Examination& x);
void pair_take_records(Examination& x, const std::uint8_t* p, const std::uint8_t* end);
void pair_finish(Examination& x);

}  // namespace ovp::info

#endif  // OVP_PROGRAMS_OVPINFO_EXAMINATION_H_
