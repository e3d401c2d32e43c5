// OVPINFO's run: options, the two files, the verdict and the report.
#include <cstdio>

#include "common/program.h"
#include "programs/ovpinfo/info.h"
#include "programs/ovpinfo/messages.h"

namespace ovp::info {

State state;

void State::reset() {
  json = quiet = false;
  patch = PatchFacts();
  image = ImageFacts();
  pair = PairFacts();
  summary = Summary();
  if (image_file) std::fclose(image_file);
  image_file = nullptr;
  patch_reader.reset();
}

namespace {

// The options; false after a usage error, which has been said.
bool parse_options(int argc, char* const* argv) {
  int images = 0, patches = 0;
  const bool known = ovp::parse_options(msg::kProgram, argc, argv, "1:2:jq", [&](int letter, const char* argument) {
    switch (letter) {
      case '1': state.image.path = argument; ++images; break;
      case '2': state.patch.path = argument; ++patches; break;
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
  state.image.given = images == 1;
  state.patch.given = patches == 1;
  return true;
}

}  // namespace

int run(int argc, char* const* argv) {
  return run_program_body(state, [&] {
    if (!parse_options(argc, argv)) return ExitStatus::Failure;

    // The image first: the patch's records are held against it as they come.
    if (state.image.given) read_image();
    if (state.patch.given) read_patch();
    if (state.image_file) std::fclose(state.image_file);
    state.image_file = nullptr;

    state.summary = decide();
    if (state.json)
      print_json();
    else
      print_text();
    return state.summary.status == 0 ? ExitStatus::Success : ExitStatus::Failure;
  });
}

}  // namespace ovp::info
