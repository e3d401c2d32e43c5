// OVPINFO's run: options, the two files, the verdict and the report.
#include <cstdio>

#include "common/options.h"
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

enum ExitStatus { kSuccess = 0, kFailure = 1 };

void print_usage() {
  std::printf("%s", msg::kTitle);
  std::printf("%s", msg::kSubtitle);
  std::printf("%s", msg::kUsage);
  std::fflush(stdout);
}

// The options; false after a usage error, which has been said.
bool parse_options(int argc, char* const* argv) {
  OptionParser options(argc, argv, "1:2:jq");
  int images = 0, patches = 0;
  for (int letter; (letter = options.next()) != -1;) {
    switch (letter) {
      case '1': state.image.path = options.argument(); ++images; break;
      case '2': state.patch.path = options.argument(); ++patches; break;
      case 'j': state.json = true; break;
      case 'q': state.quiet = true; break;
      default:
        std::printf(msg::kUnknownOption, '?');
        print_usage();
        return false;
    }
  }
  // One image, one patch, or one of each.
  if (images > 1 || patches > 1 || images + patches == 0) {
    print_usage();
    return false;
  }
  state.image.given = images == 1;
  state.patch.given = patches == 1;
  return true;
}

}  // namespace

int run(int argc, char* const* argv) {
  state.reset();
  if (!parse_options(argc, argv)) return kFailure;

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
  std::fflush(stdout);
  return state.summary.status == 0 ? kSuccess : kFailure;
}

}  // namespace ovp::info
