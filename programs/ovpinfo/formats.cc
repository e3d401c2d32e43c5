// A patch of a format other than OVP, through the seam (formats/patch.h):
// held whole in memory (mapped where the system maps files), checked on its own, then held against the image in
// every layout and, when it fits as the image stands, applied into memory
// (the result dropped) so that a status of 0 means that it would apply.
#include <algorithm>
#include <cerrno>

#include "common/crc32.h"
#include "common/platform.h"
#include "programs/ovpinfo/examination.h"
#include "programs/ovpinfo/messages.h"

namespace ovp::info {

namespace {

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
  // OVP's own path reads OVP patches field by field, as OVPFIX does.
  patch.other_format = patch.recognition.kind == FileKind::Patch && patch.recognition.format != patch_format("OVP");
}

void read_other_patch(Examination& x) {
  Report& r = x.report;
  PatchFacts& patch = r.patch;
  FileView bytes;
  if (!view_whole(patch.path, bytes, static_cast<std::int64_t>(kMaxPatchSize), patch.size, patch.error, patch.read_failed)) return;
  const Bytes patch_bytes{bytes.data(), bytes.size()};
  // What its first bytes told, once more on the bytes now held: a file that
  // changed since is read as it stands.
  const PatchFormat* format = format_of(Bytes{bytes.data(), std::min(bytes.size(), kBidSize)});
  if (format == nullptr) format = patch.recognition.format;
  patch.seam = format->read(patch_bytes);
  patch.seam.format = format;
  if (!patch.seam.problem.ok() || !r.image.readable()) {
    // Given alone: checked whole here, so that its facts say so too; with an
    // image, the apply finds what the whole check would.
    check_whole(patch.seam, patch_bytes);
    r.pair.verdict = judge_alone(patch.seam, patch_bytes);
    return;
  }
  // The one verdict: held against the image, applied into memory.
  r.pair.verdict = judge(patch.seam, patch_bytes, Bytes{x.image_bytes.data(), x.image_bytes.size()}, nullptr);
  r.pair.judged = true;
}

}  // namespace ovp::info
