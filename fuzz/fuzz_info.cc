// Fuzz target: OVPINFO's reading of an image and a patch made from the input.
// Its exit status must be the one OVPFIX ends with on a copy of the image
// (without -f), whatever the bytes; its reports, as text and as JSON, are
// printed; the image alone and the patch alone are examined too. Never a
// crash, a leak or a sanitizer finding.
//
// Input: as fuzz/harness.h splits it (the flags that change OVPFIX's run, -f
// and a write that fails, are not used: OVPINFO speaks of a plain run). Flag 2
// asks for the text report instead of the JSON one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "programs/ovpfix/applier.h"
#include "programs/ovpinfo/info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ovp::fuzz::Pair pair;
  if (!ovp::fuzz::split_input(data, size, pair)) return 0;

  const std::string& dir = ovp::fuzz::scratch();
  const std::string image = dir + "/info-img", copy = dir + "/info-copy", patch = dir + "/info-patch";
  ovp::test::write_file(image, pair.image);
  ovp::test::write_file(copy, pair.image);
  ovp::test::write_file(patch, pair.patch);

  const ovp::test::Outcome fix =
      ovp::test::run_in_process(ovp::applier::run, {"OVPFIX", "-q", "-1", copy, "-2", patch});
  std::vector<std::string> args = {"OVPINFO"};
  if (!pair.quiet) args.push_back("-j");
  args.insert(args.end(), {"-1", image, "-2", patch});
  const ovp::test::Outcome info = ovp::test::run_in_process(ovp::info::run, args);
  if (info.status != fix.status || !info.err.empty()) {
    std::fprintf(stderr, "OVPINFO's status %d, OVPFIX's %d\n%s\nOVPFIX said:\n%s", info.status, fix.status,
                 info.out.c_str(), fix.out.c_str());
    std::abort();
  }
  // What it reads of the image never changes it.
  if (ovp::test::read_file(image) != pair.image) std::abort();

  // Each file alone, as a value: an image fits no verdict of a patch, and a
  // patch alone is whole exactly when OVPFIX got past reading it.
  const ovp::info::Report alone_image = ovp::info::examine(image.c_str(), nullptr);
  const ovp::info::Report alone_patch = ovp::info::examine(nullptr, patch.c_str());
  if (alone_image.summary.message != nullptr) std::abort();
  if (fix.status == 0 && alone_patch.summary.status != 0) std::abort();
  return 0;
}
