// OVPFIX's run: options, probes, verification, the size adjustment and the
// records, and the one way out of a failure.
#include <cstring>

#include "programs/ovpfix/applier.h"
#include "programs/ovpfix/messages.h"
#include "common/options.h"
#include "common/platform.h"
#include "common/program.h"
#include "formats/ovp/ovp_format.h"

namespace ovp::applier {

State state;

void State::reset() {
  quiet = force = false;
  image_path = patch_path = nullptr;
  image_lock = nullptr;
  front_size = 0;
  image.reset();
  patch_file = nullptr;
  patch.reset();
}

namespace {

void release_lock() {
  if (state.image_lock) std::fclose(state.image_lock);
  state.image_lock = nullptr;
}

void parse_options(int argc, char* const* argv) {
  int path_count = 0;
  const bool known = ovp::parse_options(msg::kProgram, argc, argv, "1:2:fq", [&](int letter, const char* argument) {
    switch (letter) {
      case '1': state.image_path = argument; ++path_count; break;
      case '2': state.patch_path = argument; ++path_count; break;
      case 'f': state.force = true; break;
      case 'q': state.quiet = true; break;
    }
  });
  if (!known) fail(nullptr);
  if (path_count != 2 || !state.image_path || !state.patch_path) {
    print_usage(msg::kProgram);
    fail(nullptr);
  }
}

// Probes, then the two streams and the lock; a failure here prints nothing.
void open_streams() {
  if (!can_open(state.image_path, "rb+") || !can_open(state.patch_path, "rb")) fail(nullptr);
  if (!state.image.open(state.image_path)) fail(nullptr);
  if (!patch_open(state.patch_path)) fail(nullptr);
  // One run at a time on an image: a second one waits here for the first.
  state.image_lock = open_file(state.image_path, "rb");
  if (state.image_lock == nullptr || !lock_file(state.image_lock)) fail(nullptr);
}

// Brings the image to the patch's TargetSize: cut, or lengthened with zero
// bytes, by setting the file's length. First it makes sure that the image can
// reach `final_size` (the records may go past the TargetSize), so that a full
// disk or a file-size limit stops the run before anything has changed.
void adjust_size(std::int64_t final_size) {
  ImageStream& image = state.image;
  const std::int64_t image_size = seek_to_end(image.file());
  if (image_size < 0) fail(msg::kReadFailed);
  std::uint8_t bytes[kTargetSizeSize];
  patch_read_field(bytes, sizeof bytes);
  const std::int32_t target_size = get_le32(bytes);

  // 2^31 and above read as negative: no image can be brought to such a size.
  if (target_size < 0) fail(msg::kTruncateFailed);
  if (!reserve_space(image.file(), final_size)) fail(msg::kWriteFailed);
  if (target_size == image_size) return;
  if (target_size < image_size) {
    image.close();
    if (!truncate_file(state.image_path, target_size)) fail(msg::kTruncateFailed);
    if (!image.open(state.image_path)) fail(msg::kWriteFailed);
    return;
  }
  // Lengthening the file gives the same zero bytes as writing them, without the writes.
  if (!truncate_file(state.image_path, target_size)) fail(msg::kWriteFailed);
}

}  // namespace

void fail(const char* message) {
  if (message) std::printf("%s", message);
  std::fflush(stdout);
  // The image keeps its old header: the same command finishes the run.
  if (!state.image.close_unfinished()) std::printf("%s", msg::kWriteFailed);
  patch_close();
  release_lock();
  end_run(ExitStatus::Failure);
}

int run(int argc, char* const* argv) {
  return run_program_body(state, [&] {
    parse_options(argc, argv);
    open_streams();
    if (!state.quiet) {
      print_banner(msg::kProgram);
      std::fflush(stdout);
    }
    check_patch_header();
    check_image(state.force);
    const std::int64_t final_size = check_records();
    adjust_size(final_size);
    apply_records();
    if (!state.image.close()) fail(state.image.read_failed() ? msg::kReadFailed : msg::kWriteFailed);
    patch_close();
    release_lock();
    return ExitStatus::Success;
  });
}

}  // namespace ovp::applier
