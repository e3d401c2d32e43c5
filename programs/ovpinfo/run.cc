// OVPINFO's run: options, the two files, the verdict and the report.
#include <cstdio>
#include <utility>

#include "common/options.h"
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
      case '1': state.image_path = options.argument(); ++images; break;
      case '2': state.patch_path = options.argument(); ++patches; break;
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
  return true;
}

}  // namespace

int run(int argc, char* const* argv) {
  state.reset();
  if (!parse_options(argc, argv)) return kFailure;

  state.report = examine(state.image_path, state.patch_path);
  if (state.json)
    print_json(state.report, state.quiet);
  else
    print_text(state.report, state.quiet);
  std::fflush(stdout);
  return state.report.summary.status == 0 ? kSuccess : kFailure;
}

}  // namespace ovp::info
