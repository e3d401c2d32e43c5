// OVPFIX runs for the tests: the built program on an image and a patch written
// to a scratch folder, or its run() in this process, so that the platform
// layer's faults and hooks reach it.
#ifndef OVP_TESTS_FIX_H_
#define OVP_TESTS_FIX_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applier/applier.h"
#include "tests/support.h"

namespace ovp::test {

// Writes `image` to "img" and `patch` to "p" in `dir`, and runs the built
// OVPFIX there with `flags` and then "-1 img -2 p".
inline Outcome fix(const Bytes& image, const Bytes& patch, TempDir& dir, std::vector<std::string> flags = {"-q"},
                   long file_size_limit = -1) {
  write_file(dir.path("img"), image);
  write_file(dir.path("p"), patch);
  flags.insert(flags.end(), {"-1", "img", "-2", "p"});
  return run_program(OVPFIX_PATH, flags, dir.root(), file_size_limit);
}

// OVPFIX's run() in this process on the files at `img` and `patch`, with
// `flags` before them; its standard output is caught (its error stream is not).
inline Outcome fix_in_process(const std::string& img, const std::string& patch,
                              std::vector<std::string> flags = {"-q"}) {
  std::vector<std::string> words = {"OVPFIX"};
  words.insert(words.end(), flags.begin(), flags.end());
  words.insert(words.end(), {"-1", img, "-2", patch});
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  Outcome r;
  r.status = applier::run(static_cast<int>(words.size()), argv.data());
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

}  // namespace ovp::test

#endif  // OVP_TESTS_FIX_H_
