// The records held against the image on the way through the patch, by the
// format library's preview: whether the image already holds the patch, and
// the boot facts of the image that applying it would make.
#include <cerrno>
#include <memory>

#include "programs/ovpinfo/examination.h"
#include "programs/ovpinfo/messages.h"

namespace ovp::info {

void pair_begin(Examination& x) {
  Report& r = x.report;
  auto& preview = x.preview;
  preview = std::make_unique<PatchPreview>(x.image_file, r.image.size, r.pair.front.target_size);
  // Where the records leave the image's first megabyte as it is, the patched
  // image's boot facts are those read with the image.
  preview->use_image_boot(r.image.boot);
  r.pair.holds_checked = true;
}

void pair_take_records(Examination& x, const std::uint8_t* p, const std::uint8_t* end) {
  x.preview->add_records(p, end);
}

void pair_finish(Examination& x) {
  Report& r = x.report;
  const PatchFacts& patch = r.patch;
  PairFacts& pair = r.pair;
  const PreviewResult result = x.preview->finish();
  x.preview.reset();
  if (result.read_failed) {
    // The reason of the read that failed, which may have come long before
    // (the patch's reads reset errno); an image that ended before its size,
    // as one cut while it was read, gives no errno of its own.
    errno = result.read_errno != 0 ? result.read_errno : EIO;
    r.image.error = file_error(msg::kCannotRead, r.image.path);
    r.image.read_failed = true;
    pair.holds_checked = false;
    return;
  }
  // Only a whole patch, which OVPFIX reads to its end before it changes
  // anything, is ever applied.
  const bool whole = patch.cut_at < 0 && patch.far_at < 0;
  pair.already_holds = whole && result.already_holds;
  pair.result_known = whole && result.applies;
  if (!pair.result_known) return;
  pair.result_size = result.patched_size;
  pair.result_boot = result.boot;
  pair.result_verdict = boot_verdict(result.boot);
}

}  // namespace ovp::info
