// A patch of a format other than OVP, through the seam (formats/patch.h):
// held whole in memory (mapped where the system maps files), checked on its own, then held against the image in
// every layout and, when it fits as the image stands, applied into memory
// (the result dropped) so that a status of 0 means that it would apply.
#include <algorithm>
#include <cerrno>

#include "common/crc32.h"
#include "common/platform.h"
#include "programs/ovpinfo/info.h"
#include "programs/ovpinfo/messages.h"

namespace ovp::info {

namespace {

// The largest patch read into memory: no patch of a target within
// kMaxTargetSize is larger than the target and its bookkeeping.
constexpr std::int64_t kMaxPatchSize = static_cast<std::int64_t>(2 * kMaxTargetSize);

// The whole file at `path`, held in `view`; false with the reason in `error`.
bool view_whole(const char* path, FileView& view, std::int64_t limit, std::int64_t& size, std::string& error,
                bool& read_failed) {
  std::FILE* file = open_to_read(path, error, false);
  if (file == nullptr) return false;
  errno = 0;
  size = seek_to_end(file);
  if (size < 0) {
    error = file_error(msg::kCannotRead, path);
    read_failed = true;
    std::fclose(file);
    return false;
  }
  if (size > limit) {
    error = format(msg::kFileTooLarge, path, static_cast<long long>(size), static_cast<long long>(limit >> 20));
    std::fclose(file);
    return false;
  }
  errno = 0;
  const bool held = view_file(file, size, view);
  std::fclose(file);
  if (!held) {
    error = file_error(msg::kCannotRead, path);
    read_failed = true;
    return false;
  }
  return true;
}

}  // namespace

void recognize_patch(Examination& x) {
  PatchFacts& patch = x.report.patch;
  std::FILE* file = open_file(patch.path, "rb");
  if (file == nullptr) return;
  std::uint8_t first[kBidSize];
  const std::int64_t got = read_at(file, 0, first, sizeof first);
  std::fclose(file);
  if (got < 0) return;
  patch.recognition = recognize(Bytes{first, static_cast<std::size_t>(got)});
  patch.other_format = patch.recognition.kind == FileKind::Patch && patch.recognition.format != Format::Ovp;
}

void read_other_patch(Examination& x) {
  Report& r = x.report;
  PatchFacts& patch = r.patch;
  FileView bytes;
  if (!view_whole(patch.path, bytes, kMaxPatchSize, patch.size, patch.error, patch.read_failed)) return;
  const Bytes patch_bytes{bytes.data(), bytes.size()};
  // What its first bytes told, once more on the bytes now held: a file that
  // changed since is read as it stands.
  const PatchFormat* format = format_of(Bytes{bytes.data(), std::min(bytes.size(), kBidSize)});
  if (format == nullptr) format = &patch_format(patch.recognition.format);
  patch.seam = format->read(patch_bytes);
  patch.seam.format = format->format;
  if (!patch.seam.problem.ok() || !r.image.readable()) return;

  PairFacts& pair = r.pair;
  const Bytes image{x.image_bytes.data(), x.image_bytes.size()};
  pair.fit = fit_in_layouts(*format, patch.seam, patch_bytes, image, r.image.layout);
  pair.fit_checked = true;
  if (!pair.fit.as_is.ok()) return;
  // A reversible patch fits its target too: applied to it, it gives the source.
  pair.reverses = patch.seam.reversible && patch.seam.has_target_crc && image.size == patch.seam.target_size &&
                  r.image.hashes.crc32 == patch.seam.target_crc;
  std::vector<std::uint8_t> target;
  pair.apply = format->apply(patch.seam, patch_bytes, image, target);
  pair.applied = true;
  if (!pair.apply.ok()) return;
  pair.result_size = static_cast<std::int64_t>(target.size());
  pair.result_crc = crc32(0, target.data(), target.size());
}

}  // namespace ovp::info
