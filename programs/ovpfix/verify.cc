// Before a byte of the image changes: the patch must be one that this program
// can process, and the image the one that the patch was made from. The format
// library's check_front judges the front field by field; here the fields are
// read and its verdicts said, in the order of the patch's fields. Each failing
// test that ends the run keeps every later one from running, and nothing
// passes on bytes that were not read.
#include "programs/ovpfix/applier.h"
#include "programs/ovpfix/messages.h"
#include "common/platform.h"
#include "formats/ovp/front.h"
#include "formats/ovp/ovp_format.h"

namespace ovp::applier {

namespace {

// Reads on in the front up to `size` bytes of it (fewer where the patch ends).
void read_front_to(std::size_t size) {
  state.front_size += patch_read(state.front + state.front_size, size - state.front_size);
}

// Says the verdicts of the fields [from, to], in order, and ends the run at
// the first that ends it. The description, when whole, is shown instead.
void report(const FrontCheck& check, FrontField from, FrontField to, bool force) {
  for (auto f = static_cast<std::size_t>(from); f <= static_cast<std::size_t>(to); ++f) {
    const FieldCheck& field = check.fields[f];
    if (static_cast<FrontField>(f) == FrontField::Description && field.verdict == Verdict::Same) {
      if (!state.quiet) {
        char shown[kDescriptionSize + 1];
        shown_description(field.patch, shown);
        std::printf(msg::kDescription, shown);
        std::fflush(stdout);
      }
      continue;
    }
    if (field.message == nullptr) continue;
    if (!field.waivable) fail(field.message);
    // A wrong country is said even under -q; a wrong checksum is not, and is
    // flushed.
    if (static_cast<FrontField>(f) == FrontField::Checksum) {
      if (!state.quiet) {
        std::printf("%s", field.message);
        std::fflush(stdout);
      }
    } else {
      std::printf("%s", field.message);
    }
    if (!force) fail(nullptr);
  }
}

}  // namespace

void check_patch_header() {
  // The PatchHeader alone: the image plays no part in its fields.
  state.front_size = 0;
  read_front_to(kPatchHeaderSize);
  const FrontCheck check = check_front(state.front, state.front_size, nullptr, 0, 0);
  report(check, FrontField::Signature, FrontField::Description, false);
}

void check_image(bool force) {
  // The image's cartridge header and size, then the ImageBlock.
  std::uint8_t head[kCartridgeHeaderSize];
  const std::int64_t held = read_at(state.image.file(), 0, head, sizeof head);
  if (held < 0) fail(msg::kReadFailed);
  const std::int64_t image_size = seek_to_end(state.image.file());
  if (image_size < 0 || !seek_to(state.image.file(), 0)) fail(msg::kReadFailed);
  read_front_to(kPatchHeaderSize + kImageBlockSize);

  const FrontCheck check =
      check_front(state.front, state.front_size, head, static_cast<std::size_t>(held), image_size);
  report(check, FrontField::ImageFormat, FrontField::Reserved, force);
}

}  // namespace ovp::applier
