// OVPINFO's run: options, the two files, the verdict and the report.
#include <cstdio>
#include <utility>

#include "common/program.h"
#include "programs/ovpinfo/info.h"
#include "programs/ovpinfo/messages.h"

namespace ovp::info {

State state;

void State::reset() { *this = State(); }

Report examine(const char* image_path, const char* patch_path) {
  Examination x;
  Report& r = x.report;
  r.image.given = image_path != nullptr;
  r.image.path = image_path;
  r.patch.given = patch_path != nullptr;
  r.patch.path = patch_path;
  // The image first: the patch's records are held against it as they come.
  if (r.image.given) read_image(x);
  if (r.patch.given) read_patch(x);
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

    state.report = examine(state.image_path, state.patch_path);
    if (state.json)
      print_json(state.report, state.quiet);
    else
      print_text(state.report, state.quiet);
    return state.report.summary.status == 0 ? ExitStatus::Success : ExitStatus::Failure;
  });
}

}  // namespace ovp::info
