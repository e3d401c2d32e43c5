// Fuzz target: the page's check of an image against a patch, its module's C++
// (web/) compiled natively: ovp_check, and the exports over the seam
// (ovp_identify, ovp_examine, ovp_apply) on an image and a patch made from the
// input. The check's status must be OVPFIX's on a copy of the image (without
// -f); a target that ovp_apply writes for an image that fits as it stands must
// be OVPFIX's result byte for byte; what ovp_apply refuses leaves no file.
// Never a crash, a leak or a sanitizer finding.
//
// Input: as fuzz/harness.h splits it (-f and a failing write are not used).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "programs/ovpfix/applier.h"

extern "C" const char* ovp_check(const char* image_path, const char* patch_path, const char* converted_path);
extern "C" const char* ovp_identify(const char* path);
extern "C" const char* ovp_examine(const char* image_path, const char* patch_path);
extern "C" const char* ovp_apply(const char* image_path, const char* patch_path, const char* out_path,
                                 const char* force);

namespace {

bool has(const char* json, const char* text) { return std::strstr(json, text) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ovp::fuzz::Pair pair;
  if (!ovp::fuzz::split_input(data, size, pair)) return 0;

  const std::string& dir = ovp::fuzz::scratch();
  const std::string image = dir + "/check-img", copy = dir + "/check-copy", patch = dir + "/check-patch",
                    converted = dir + "/check-converted", out = dir + "/check-out";
  ovp::test::write_file(image, pair.image);
  ovp::test::write_file(copy, pair.image);
  ovp::test::write_file(patch, pair.patch);
  std::remove(converted.c_str());
  std::remove(out.c_str());

  const ovp::test::Outcome fix =
      ovp::test::run_in_process(ovp::applier::run, {"OVPFIX", "-q", "-1", copy, "-2", patch});
  const std::string check = ovp_check(image.c_str(), patch.c_str(), pair.quiet ? converted.c_str() : "");
  // The first "status" of the pair as it stands ("check", before any
  // "convert"; the image's boot verdict before it has a status of its own).
  const std::size_t pair_at = check.find("\"check\":{\"rows\":");
  const std::string status = "\"status\":" + std::to_string(fix.status) + ",";
  if (pair_at == std::string::npos || check.find("\"status\":", pair_at) != check.find(status, pair_at)) {
    std::fprintf(stderr, "the check: %s\nOVPFIX's status %d\n", check.c_str(), fix.status);
    std::abort();
  }

  ovp_identify(image.c_str());
  ovp_identify(patch.c_str());
  const std::string examined = ovp_examine(image.c_str(), patch.c_str());
  const std::string applied = ovp_apply(image.c_str(), patch.c_str(), out.c_str(), "");
  const bool fits_as_is = has(examined.c_str(), "\"asIs\":{\"reason\":\"none\"");
  if (has(applied.c_str(), "\"ok\":true")) {
    // Written as it stands, the target is OVPFIX's.
    if (fits_as_is && (fix.status != 0 || ovp::test::read_file(out) != ovp::test::read_file(copy))) {
      std::fprintf(stderr, "ovp_apply: %s\nOVPFIX's status %d\n", applied.c_str(), fix.status);
      std::abort();
    }
  } else if (ovp::test::file_exists(out)) {
    std::abort();
  }
  // What the exports read of the image never changes it.
  if (ovp::test::read_file(image) != pair.image) std::abort();
  return 0;
}
