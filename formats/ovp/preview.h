// What applying a patch to an image would give, found without writing
// anything: whether the image already holds the patch (applying it would
// change nothing), and the boot facts of the image it would produce.
//
// Applying, as OVPFIX does it: the image is cut to the TargetSize or
// lengthened with zero bytes, then each record is written at its offset, in
// file order; a record may reach past the TargetSize and lengthen the image
// further. An offset or a TargetSize of 2^31 or more (negative as the signed
// fields read) stops the run before anything changes. Records are written as
// they stand, in the image's own layout.
//
// The preview reads the image's first kBootChecksumEnd bytes once (not at all
// when it is given the image's own boot facts and nothing changes those
// bytes), and the bytes under the records only while every record so far
// stands in the image, through a fixed window; it keeps about 1.3 MiB
// whatever the sizes.
#ifndef OVP_FORMATS_OVP_PREVIEW_H_
#define OVP_FORMATS_OVP_PREVIEW_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "cartridge/boot.h"
#include "formats/ovp/ovp_format.h"

namespace ovp {

struct PreviewResult {
  bool read_failed = false;    // reading the image failed: nothing below holds
  int read_errno = 0;          // the first failed read's errno; 0 when the image
                               // ended before the size it was said to have
  bool applies = false;        // no offset nor TargetSize of 2^31 or more
  bool already_holds = false;  // applying would leave the image as it is
  std::int64_t patched_size = 0;  // the TargetSize, or the furthest record end past it
  BootFacts boot;                 // of the patched image (when it applies)
};

// Takes a patch's records one by one, in file order, against an image.
//
// already_holds is true when the image's size is the TargetSize, every
// record lies within it, and every record's bytes already stand there; it is
// false for a patch whose records reach past its TargetSize or whose records
// overwrite one another with different bytes, even where applying would
// change nothing.
class PatchPreview {
 public:
  // An open image of `image_size` bytes (its position is moved), or one held
  // in memory (kept, not copied, until finish()); `target_size` as the patch
  // holds it.
  PatchPreview(std::FILE* image, std::int64_t image_size, std::int32_t target_size);
  PatchPreview(const std::uint8_t* image, std::size_t image_size, std::int32_t target_size);
  ~PatchPreview();
  PatchPreview(const PatchPreview&) = delete;
  PatchPreview& operator=(const PatchPreview&) = delete;

  // The image's own boot facts, when the caller has them: wherever no record
  // writes below kBootChecksumEnd and the sizes neither cut nor lengthen the
  // image there, they are the patched image's, and the image is not read for
  // them again. Call before finish().
  void use_image_boot(const BootFacts& facts);

  void add(const DataRecord& record);
  void add(const FillRecord& record);
  // Takes the whole records at the front of [p, end), as a patch holds them,
  // and returns where the first one that is not whole begins (`end` when all
  // are): the caller completes it with more of the patch and calls again.
  const std::uint8_t* add_records(const std::uint8_t* p, const std::uint8_t* end);
  // The result, the records ending here. Call once.
  PreviewResult finish();

 private:
  void take(std::int32_t offset, std::size_t size, const std::uint8_t* data, std::uint8_t fill, bool wide);
  static bool same(const std::uint8_t* held, std::size_t size, const std::uint8_t* data, std::uint8_t fill);
  void put_in_front(std::int32_t offset, std::size_t size, const std::uint8_t* data, std::uint8_t fill);
  void read_failed(std::int64_t got);
  bool load_front();
  const std::uint8_t* move_window(std::int64_t offset, std::size_t size);

  std::FILE* file_ = nullptr;
  const std::uint8_t* memory_ = nullptr;
  std::int64_t image_size_ = 0;
  std::int32_t target_size_ = 0;
  bool read_failed_ = false;
  int read_errno_ = 0;
  bool offsets_valid_ = true;
  bool all_stand_ = true;
  bool comparing_ = false;  // all_stand_ still, and the image has the TargetSize
  std::int64_t reach_ = 0;  // the furthest end of a record that writes bytes
  // The patched image's first kBootChecksumEnd bytes, once loaded.
  std::unique_ptr<std::uint8_t[]> front_;
  bool front_loaded_ = false;
  const BootFacts* image_boot_ = nullptr;  // the image's own, when given
  // The window on an open image, page-aligned in window_memory_: its bytes
  // [window_at_, window_end_).
  std::unique_ptr<std::uint8_t[]> window_memory_;
  std::uint8_t* window_ = nullptr;
  std::int64_t window_at_ = 0;
  std::int64_t window_end_ = 0;
};

// The preview of the patch open at `patch` (from its first byte: the front,
// then the records through the OVP reader) against an open image of
// `image_size` bytes. False when the patch could not be read, or is cut
// inside its front or a record (OVPFIX would refuse it): `*result` then says
// nothing. An image read failure is result->read_failed.
bool preview_patch(std::FILE* image, std::int64_t image_size, std::FILE* patch, PreviewResult* result);

}  // namespace ovp

#endif  // OVP_FORMATS_OVP_PREVIEW_H_
