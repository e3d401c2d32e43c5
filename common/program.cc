#include "common/program.h"

namespace ovp {

namespace {

constexpr char kUnknownOption[] = "Unknown option %c\n";

}  // namespace

void end_run(ExitStatus status) { throw RunEnded{status}; }

void print_banner(const ProgramText& program) {
  std::printf("\n%s %s\n%s\n", program.name, kVersion, program.subtitle);
}

void print_usage(const ProgramText& program) {
  print_banner(program);
  std::printf("%s", program.usage);
  std::fflush(stdout);
}

void say(bool quiet, const char* format, const char* argument) {
  if (quiet) return;
  std::printf(format, argument);
  std::fflush(stdout);
}

void print_unknown_option(const ProgramText& program) {
  std::printf(kUnknownOption, '?');
  print_usage(program);
}

}  // namespace ovp
