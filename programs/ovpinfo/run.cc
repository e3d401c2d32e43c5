// OVPINFO's run: options, the two files, the verdict and the report.
#include <cstdio>
#include <utility>

#include "common/program.h"
#include "programs/ovpinfo/examination.h"
#include "programs/ovpinfo/messages.h"

namespace ovp::info {

State state;

void State::reset() { *this = State(); }

Report examine(const char* image_path, const char* patch_path, bool digests) {
  Examination x;
  Report& r = x.report;
  r.image.given = image_path != nullptr;
  r.image.path = image_path;
  r.patch.given = patch_path != nullptr;
  r.patch.path = patch_path;
  // What the patch is decides how the image is read.
  if (r.patch.given) recognize_patch(x);
  const bool other = r.patch.given && r.patch.other_format;
  // The image first: an OVP patch's records are held against it as they
  // come; its digests for an image alone, and it whole beside a patch of
  // another format.
  if (r.image.given) {
    read_image(x);
    if (r.image.readable() && (other || !r.patch.given)) {
      if (other && r.image.size > static_cast<std::int64_t>(kMaxTargetSize)) {
        r.image.error = format(msg::kFileTooLarge, r.image.path, static_cast<long long>(r.image.size),
                               static_cast<long long>(kMaxTargetSize >> 20));
      } else {
        hash_image(x, other, digests);
      }
    }
  }
  if (r.patch.given) {
    if (other)
      read_other_patch(x);
    else
      read_patch(x);
  }
  if (x.image_file) std::fclose(x.image_file);
  x.image_file = nullptr;
  r.summary = decide(r);
  return std::move(r);
}

namespace {

// The options; false after a usage error, which has been said.
bool parse_options(int argc, char* const* argv) {
  int images = 0, patches = 0;
  const bool known = ovp::parse_options(msg::kProgram, argc, argv, "1:2:jq", [&](int letter, const char* argument) {
    switch (letter) {
      case '1': state.image_path = argument; ++images; break;
      case '2': state.patch_path = argument; ++patches; break;
      case 'j': state.json = true; break;
      case 'q': state.quiet = true; break;
    }
  });
  if (!known) return false;
  // One image, one patch, or one of each.
  if (images > 1 || patches > 1 || images + patches == 0) {
    print_usage(msg::kProgram);
    return false;
  }
  return true;
}

}  // namespace

int run(int argc, char* const* argv) {
  return run_program_body(state, [&] {
    if (!parse_options(argc, argv)) return ExitStatus::Failure;

    // -q shows the verdict alone, in text and in JSON: no digest of the image.
    state.report = examine(state.image_path, state.patch_path, !state.quiet);
    if (state.json)
      print_json(state.report, state.quiet);
    else
      print_text(state.report, state.quiet);
    return state.report.summary.status == 0 ? ExitStatus::Success : ExitStatus::Failure;
  });
}

}  // namespace ovp::info
