// OVPPATCH's run: options, the choice of the run, and the ways a run ends.
#include <cstdio>
#include <cstring>

#include "common/platform.h"
#include "common/program.h"
#include "programs/ovppatch/messages.h"
#include "programs/ovppatch/patcher.h"

namespace ovp::patcher {

State state;

namespace {

void remove_temps() {
  for (const std::string& temp : state.temps) remove_file(temp.c_str());
  state.temps.clear();
}

ImageLayout layout_of_word(const char* word) {
  for (const ImageLayout layout : {ImageLayout::BigEndian, ImageLayout::PairSwapped, ImageLayout::LittleEndian}) {
    if (std::strcmp(word, layout_extension(layout) + 1) == 0) return layout;
  }
  return ImageLayout::None;
}

// The options; false after a usage error, which has been said.
bool parse_options(int argc, char* const* argv) {
  int images = 0, outputs = 0, undos = 0, layouts = 0;
  bool help = false;
  const bool known = ovp::parse_options(msg::kProgram, argc, argv, "1:2:o:l:cd:u:frjqh",
                                        [&](int letter, const char* argument) {
    switch (letter) {
      case '1': state.image_path = argument; ++images; break;
      case '2': state.patch_paths.push_back(argument); break;
      case 'o': state.output_path = argument; ++outputs; break;
      case 'l': state.layout_word = argument; ++layouts; break;
      case 'c': state.make = true; break;
      case 'd': state.description = argument; break;
      case 'u': state.undo_path = argument; ++undos; break;
      case 'f': state.force = true; break;
      case 'r': state.replace = true; break;
      case 'j': state.json = true; break;
      case 'q': state.quiet = true; break;
      case 'h': help = true; break;
    }
  });
  if (!known) return false;
  if (help) {
    print_usage(msg::kProgram);
    state.status = 0;
    return false;
  }
  // One image; an output, an undo patch and a layout at most once each.
  if (images != 1 || outputs > 1 || undos > 1 || layouts > 1 ||
      (state.patch_paths.empty() && !state.output_path)) {
    print_usage(msg::kProgram);
    return false;
  }
  return true;
}

}  // namespace

void say_line(const std::string& label, const std::string& text) {
  state.lines.emplace_back(label, text);
  if (!state.quiet && !state.json) std::printf(msg::kLine, label.c_str(), text.c_str());
}

void refuse(const std::string& why) {
  remove_temps();
  // An undo patch placed before the output failed to follow is taken back.
  if (state.undo_output.placed) remove_file(state.undo_output.path.c_str());
  state.error = why;
  state.status = 1;
  if (state.json) {
    print_json();
  } else {
    std::fflush(stdout);
    std::fprintf(stderr, msg::kRefused, why.c_str());
  }
  end_run(ExitStatus::Failure);
}

void nothing_to_do(const std::string& why) {
  remove_temps();
  state.nothing = why;
  state.status = kNothingToDo;
  if (state.json)
    print_json();
  else if (!state.quiet)
    std::printf(msg::kNothingToDo, why.c_str());
  end_run(ExitStatus::NothingToDo);
}

int run(int argc, char* const* argv) {
  return run_program_body(state, [&] {
    // The long words, alone on the command line.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
      print_usage(msg::kProgram);
      return ExitStatus::Success;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::printf("%s %s\n", msg::kProgram.name, kVersion);
      return ExitStatus::Success;
    }
    state.status = 1;
    if (!parse_options(argc, argv)) return static_cast<ExitStatus>(state.status);
    if (state.layout_word) {
      state.layout = layout_of_word(state.layout_word);
      if (state.layout == ImageLayout::None) refuse(format(msg::kBadLayout, state.layout_word));
    }
    if (state.make)
      run_make();
    else if (state.patch_paths.empty())
      run_convert();
    else
      run_apply();
    write_outputs();
    // What is left: the inputs' BigEndian forms of a make (the outputs' own have been renamed).
    remove_temps();
    state.status = 0;
    if (state.json) print_json();
    return ExitStatus::Success;
  });
}

}  // namespace ovp::patcher
