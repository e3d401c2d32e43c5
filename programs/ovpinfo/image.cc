// The image: its size, its cartridge header, and the boot code with the first
// megabyte of the program that it checks. Nothing else of it is read here.
#include <cerrno>
#include <cstring>

#include "common/platform.h"
#include "programs/ovpinfo/examination.h"
#include "programs/ovpinfo/messages.h"

namespace ovp::info {

void read_image(Examination& x) {
  ImageFacts& image = x.report.image;
  std::FILE* file = open_to_read(image.path, image.error, true);
  if (file == nullptr) return;
  x.image_file = file;

  // The cartridge header and the size.
  errno = 0;
  const std::int64_t got = read_at(file, 0, image.head, sizeof image.head);
  const std::int64_t size = got < 0 ? -1 : seek_to_end(file);
  if (got < 0 || size < 0) {
    image.error = file_error(msg::kCannotRead, image.path);
    image.read_failed = true;
    return;
  }
  image.head_size = static_cast<std::size_t>(got);
  image.size = size;
  if (image.head_size >= kOrderSignatureSize) image.layout = detect_image_layout(image.head);
  image.looks_like_patch = image.head_size >= kSignatureSize && std::memcmp(image.head, kSignature, kSignatureSize) == 0;
  image.header = read_cartridge_header(image.head, image.head_size);

  // The boot code and the first megabyte of the program that it checks.
  errno = 0;
  if (!read_boot_facts(file, &image.boot)) {
    image.error = file_error(msg::kCannotRead, image.path);
    image.read_failed = true;
    return;
  }
  image.boot_verdict = boot_verdict(image.boot);
}

}  // namespace ovp::info
