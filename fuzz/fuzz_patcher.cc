// Fuzz target: OVPPATCH's apply on any patch. Either the run writes the
// output, complete and equal to the result the one verdict gives in memory
// (the patch applied in the form it wants, put back in the image's layout),
// or it leaves no file at all: no output and no temporary file. The image
// never changes. Never a crash, a leak or a sanitizer finding.
//
// Input: a first byte that chooses a signature put before the patch (0 none,
// 1 BPS, 2 UPS, 3 IPS, 4 IPS32, 5 VCDIFF, so that every format's reader is
// reached from any bytes), then as fuzz/harness.h splits it: flag 1 is -f,
// flag 128 ends the run at its nth write (a full disk).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/platform.h"
#include "formats/patch.h"
#include "formats/verdict.h"
#include "fuzz/harness.h"
#include "programs/ovppatch/patcher.h"

namespace {

using ovp::Bytes;

// What the run must leave: the result, or nothing (with the run's status).
struct Expected {
  int status = 1;
  std::vector<std::uint8_t> result;
};

Expected expected(const std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& patch, bool force) {
  Expected e;
  const Bytes patch_bytes{patch.data(), patch.size()};
  const ovp::PatchFormat* format = ovp::format_of(Bytes{patch.data(), std::min(patch.size(), ovp::kBidSize)});
  if (format == nullptr) return e;
  const ovp::PatchFacts facts = format->read(patch_bytes);
  ovp::PatchVerdict v = ovp::judge(facts, patch_bytes, Bytes{image.data(), image.size()}, &e.result);
  const ovp::ImageLayout layout =
      image.size() >= ovp::kOrderSignatureSize ? ovp::detect_image_layout(image.data()) : ovp::ImageLayout::None;
  if (v.kind == ovp::VerdictKind::OtherLayout && layout != ovp::ImageLayout::None) {
    std::vector<std::uint8_t> form = image;
    ovp::convert_layout(form.data(), form.size(), layout, v.layout);
    const ovp::ImageLayout wanted = v.layout;
    v = ovp::judge(facts, patch_bytes, Bytes{form.data(), form.size()}, &e.result);
    if (v.has_result) ovp::convert_layout(e.result.data(), e.result.size(), wanted, layout);
  }
  if (ovp::status(v) == 0 || (force && ovp::waivable(v) && v.has_result)) {
    e.status = 0;
  } else {
    e.status = v.kind == ovp::VerdictKind::AlreadyHolds || v.kind == ovp::VerdictKind::OtherLayoutHolds ? 2 : 1;
    e.result.clear();
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  ovp::fuzz::Pair pair;
  if (!ovp::fuzz::split_input(data + 1, size - 1, pair)) return 0;
  static const char* const kSignatures[] = {"", "BPS1", "UPS1", "PATCH", "IPS32", "\xD6\xC3\xC4"};
  const char* signature = kSignatures[data[0] % 6];
  std::vector<std::uint8_t> patch(signature, signature + std::strlen(signature));
  if (data[0] % 6 == 5) patch.push_back(0);  // VCDIFF's version byte
  patch.insert(patch.end(), pair.patch.begin(), pair.patch.end());

  const std::string& dir = ovp::fuzz::scratch();
  const std::string image = dir + "/patcher-img.z64", patch_path = dir + "/patcher-patch", out = dir + "/patcher-out";
  const std::string temp = dir + "/.patcher-out.ovppatch-tmp";
  ovp::test::write_file(image, pair.image);
  ovp::test::write_file(patch_path, patch);
  std::remove(out.c_str());

  std::vector<std::string> args = {"OVPPATCH", "-q", "-1", image, "-2", patch_path, "-o", out};
  if (pair.force) args.push_back("-f");
  const bool full_disk = pair.flags & 128;
  if (full_disk) ovp::inject_fault(ovp::Fault::Write, 1);
  const ovp::test::Outcome run = ovp::test::run_in_process(ovp::patcher::run, args);
  ovp::inject_fault(ovp::Fault::Write, 0);

  Expected want = expected(pair.image, patch, pair.force);
  if (full_disk && want.status == 0 && !want.result.empty()) want = Expected{};  // the write fails: nothing left
  const bool written = ovp::test::file_exists(out);
  bool right = run.status == want.status && written == (want.status == 0) && !ovp::test::file_exists(temp);
  if (right && written) right = ovp::test::read_file(out) == want.result;
  if (ovp::test::read_file(image) != pair.image) right = false;
  if (!right) {
    std::fprintf(stderr, "OVPPATCH's status %d (expected %d), output %s\n%s", run.status, want.status,
                 written ? "written" : "absent", run.err.c_str());
    std::abort();
  }
  return 0;
}
