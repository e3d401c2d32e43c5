// OVPFIX's run: options, probes, verification, the size adjustment and the
// records, and the one way out of a failure.
#include <cstring>

#include "applier/applier.h"
#include "applier/messages.h"
#include "common/options.h"
#include "common/platform.h"
#include "format/ovp_format.h"

namespace ovp::applier {

bool quiet = false;
ImageStream image;

namespace {

enum ExitStatus { kSuccess = 0, kFailure = 1 };

// What fail() throws; run() catches it and returns its status, so the run ends
// in one place whether it is a program or a test harness that called it.
struct RunEnded {
  int status;
};

const char* image_path = nullptr;
// A second handle on the image that holds the run's lock; it stays open while
// the image stream is closed and opened again around a cut.
std::FILE* image_lock = nullptr;

void release_lock() {
  if (image_lock) std::fclose(image_lock);
  image_lock = nullptr;
}

void print_usage() {
  std::printf("%s", msg::kTitle);
  std::printf("%s", msg::kSubtitle);
  std::printf("%s", msg::kUsage);
  std::fflush(stdout);
}

// Brings the image to the patch's TargetSize: cut, or lengthened with zero
// bytes, by setting the file's length. First it makes sure that the image can
// reach `final_size` (the records may go past the TargetSize), so that a full
// disk or a file-size limit stops the run before anything has changed.
void adjust_size(std::int64_t final_size) {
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
    if (!truncate_file(image_path, target_size)) fail(msg::kTruncateFailed);
    if (!image.open(image_path)) fail(msg::kWriteFailed);
    return;
  }
  // Lengthening the file gives the same zero bytes as writing them, without the writes.
  if (!truncate_file(image_path, target_size)) fail(msg::kWriteFailed);
}

}  // namespace

void fail(const char* message) {
  if (message) std::printf("%s", message);
  std::fflush(stdout);
  if (!image.close()) std::printf("%s", msg::kWriteFailed);
  patch_close();
  release_lock();
  throw RunEnded{kFailure};
}

int run(int argc, char* const* argv) {
  quiet = false;
  bool force = false;
  const char* patch_path = nullptr;
  image_path = nullptr;
  int path_count = 0;

  // Options.
  OptionParser options(argc, argv, "1:2:fq");
  for (int letter; (letter = options.next()) != -1;) {
    switch (letter) {
      case '1': image_path = options.argument(); ++path_count; break;
      case '2': patch_path = options.argument(); ++path_count; break;
      case 'f': force = true; break;
      case 'q': quiet = true; break;
      default:
        std::printf(msg::kUnknownOption, '?');
        print_usage();
        return kFailure;
    }
  }
  if (path_count != 2 || !image_path || !patch_path) {
    print_usage();
    return kFailure;
  }

  // Probes, then the two streams.
  if (!can_open(image_path, "rb+") || !can_open(patch_path, "rb")) return kFailure;
  if (!image.open(image_path)) return kFailure;
  if (!patch_open(patch_path)) {
    image.close();
    return kFailure;
  }
  // One run at a time on an image: a second one waits here for the first.
  image_lock = open_file(image_path, "rb");
  if (image_lock == nullptr || !lock_file(image_lock)) {
    image.close();
    patch_close();
    release_lock();
    return kFailure;
  }

  try {
    if (!quiet) {
      std::printf("%s%s", msg::kTitle, msg::kSubtitle);
      std::fflush(stdout);
    }
    check_patch_header();
    check_image(force);
    const std::int64_t final_size = check_records();
    adjust_size(final_size);
    apply_records();
    if (!image.close()) fail(msg::kWriteFailed);
    patch_close();
    release_lock();
  } catch (const RunEnded& end) {
    std::fflush(stdout);
    return end.status;
  }
  std::fflush(stdout);
  return kSuccess;
}

}  // namespace ovp::applier
