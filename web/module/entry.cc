// The web page's one module: both programs, chosen by the first word. What
// the page asks of images and patches is in cartridge.cc (an image's facts,
// conversion, the boot checksum, Make's plan) and check.cc (the preview of
// an apply), from the format library.
#include <cstring>

#include <sys/stat.h>

#include "programs/ovpfix/applier.h"
#include "common/platform.h"
#include "programs/ovpmake/creator.h"

// main("OVPMAKE" | "OVPFIX", the program's own words...): the word names the
// program and becomes its argv[0].
int main(int argc, char** argv) {
  // The mask a shell gives. Emscripten starts with 0777, which would leave a
  // file made by mkstemp and then given "the usual rights" readable by nobody.
  ::umask(022);
  if (argc >= 2 && std::strcmp(argv[1], "OVPMAKE") == 0)
    return ovp::run_program(argc - 1, argv + 1, ovp::creator::run);
  if (argc >= 2 && std::strcmp(argv[1], "OVPFIX") == 0)
    return ovp::run_program(argc - 1, argv + 1, ovp::applier::run);
  return 2;
}
