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

// A path as a word a POSIX shell takes as it stands: quoted when it holds
// anything but letters, digits and . _ - / + , : @ %.
std::string shell_word(const char* path) {
  const std::string text = path;
  const bool plain = !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                           "0123456789._-/+,:@%") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The OVPPATCH command that does what the verdict asks for: the conversion
// where it says "convert it first", the apply where a patch of another format
// applies. Only OVPINFO's own report says it; the page words the same verdict.
void add_command(Report& r) {
  if (!r.image.given || !r.patch.given || !r.image.readable() || !r.patch.readable()) return;
  std::string& reason = r.summary.reason;
  const std::string image = shell_word(r.image.path), patch = shell_word(r.patch.path);
  const std::string suffix = msg::kConvertFirst;
  if (reason.size() >= suffix.size() && reason.compare(reason.size() - suffix.size(), suffix.size(), suffix) == 0) {
    ImageLayout wanted = ImageLayout::BigEndian;
    if (r.patch.other_format && r.pair.verdict.layout != ImageLayout::None) wanted = r.pair.verdict.layout;
    if (!r.patch.other_format && r.patch.front_size > kPatchHeaderSize &&
        layout_of_image_format(r.patch.front[kPatchHeaderSize]) != ImageLayout::None)
      wanted = layout_of_image_format(r.patch.front[kPatchHeaderSize]);
    std::string stem = r.image.path;
    const std::size_t dot = stem.find_last_of('.'), slash = stem.find_last_of('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.erase(dot);
    std::string converted = stem + layout_extension(wanted);
    if (converted == r.image.path) converted = stem + " (" + layout_name(wanted) + ")" + layout_extension(wanted);
    reason += format(msg::kConvertCommand, image.c_str(), shell_word(converted.c_str()).c_str(), image.c_str(),
                     patch.c_str());
  } else if (r.patch.other_format && r.pair.verdict.kind == VerdictKind::Applies && r.summary.status == 0) {
    reason += format(msg::kApplyCommand, image.c_str(), patch.c_str());
  }
}

// The options; false after a usage error, which has been said.
bool parse_options(int argc, char* const* argv) {
  int images = 0, patches = 0;
  bool help = false;
  const bool known = ovp::parse_options(msg::kProgram, argc, argv, "1:2:jqh", [&](int letter, const char* argument) {
    switch (letter) {
      case 'h': help = true; break;
      case '1': state.image_path = argument; ++images; break;
      case '2': state.patch_path = argument; ++patches; break;
      case 'j': state.json = true; break;
      case 'q': state.quiet = true; break;
    }
  });
  if (!known) return false;
  if (help) {
    print_usage(msg::kProgram);
    state.help = true;
    return false;
  }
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
    if (argc == 2 && std::string(argv[1]) == "--help") {
      print_usage(msg::kProgram);
      return ExitStatus::Success;
    }
    if (!parse_options(argc, argv)) return state.help ? ExitStatus::Success : ExitStatus::Failure;

    // -q shows the verdict alone, in text and in JSON: no digest of the image.
    state.report = examine(state.image_path, state.patch_path, !state.quiet);
    add_command(state.report);
    if (state.json)
      print_json(state.report, state.quiet);
    else
      print_text(state.report, state.quiet);
    return state.report.summary.status == 0 ? ExitStatus::Success : ExitStatus::Failure;
  });
}

}  // namespace ovp::info
