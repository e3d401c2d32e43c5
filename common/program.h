// The skeleton every program shares: its exit status, its banner and usage,
// the version they show, the option loop, the quiet rule, and the one way a
// run ends early.
//
// A program is a run function over one State of its own. The run resets the
// State, parses its options and calls its operations in order; an operation
// that meets a failure says what it must and calls end_run, which throws
// RunEnded. run_program_body catches it and returns its status, so a run ends
// in one place whether a program's main or a test harness called it.
#ifndef OVP_COMMON_PROGRAM_H_
#define OVP_COMMON_PROGRAM_H_

#include <cstdio>

#include "common/options.h"

namespace ovp {

// The version every program shows in its banner.
inline constexpr char kVersion[] = "v0.1 (BETA) Build 980709";

enum class ExitStatus : int {
  Success = 0,
  Failure = 1,
  NothingToDo = 2,  // OVPPATCH: the run found nothing to do and wrote nothing
};

// What end_run throws; run_program_body turns it into the run's status.
struct RunEnded {
  ExitStatus status;
};

// Ends the run with `status`.
[[noreturn]] void end_run(ExitStatus status = ExitStatus::Failure);

// What a program shows of itself.
struct ProgramText {
  const char* name;      // "OVPFIX"
  const char* subtitle;  // the banner's second line, with its newline
  const char* usage;     // the usage lines after the banner
};

// The banner: an empty line, the name and version, the subtitle, an empty line.
void print_banner(const ProgramText& program);
// The banner and the usage lines, flushed.
void print_usage(const ProgramText& program);

// The quiet rule: `format` (printf, one string argument) printed and flushed
// unless `quiet`.
void say(bool quiet, const char* format, const char* argument = nullptr);

// Says an unknown letter or a missing argument: "Unknown option ?" and the usage.
void print_unknown_option(const ProgramText& program);

// The options by `letters` (OptionParser's form): `on_letter(letter,
// argument)` for each known letter. An unknown letter or a missing argument
// prints "Unknown option ?" and the usage and returns false.
template <typename OnLetter>
bool parse_options(const ProgramText& program, int argc, char* const* argv, const char* letters,
                   OnLetter&& on_letter) {
  OptionParser options(argc, argv, letters);
  for (int letter; (letter = options.next()) != -1;) {
    if (letter == '?') {
      print_unknown_option(program);
      return false;
    }
    on_letter(letter, options.argument());
  }
  return true;
}

// A run: `state.reset()` (the one way a program's State is reset), then
// `body()`, which returns the run's status or ends it through end_run.
// Standard output is flushed either way.
template <typename State, typename Body>
int run_program_body(State& state, Body&& body) {
  state.reset();
  ExitStatus status;
  try {
    status = body();
  } catch (const RunEnded& end) {
    status = end.status;
  }
  std::fflush(stdout);
  return static_cast<int>(status);
}

}  // namespace ovp

#endif  // OVP_COMMON_PROGRAM_H_
