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
#include "programs/ovpfix/applier.h"
#include "programs/ovppatch/patcher.h"

namespace {

using ovp::Bytes;

// What the run must leave: the result, or nothing (with the run's status).
struct Expected {
  int status = 1;
  std::vector<std::uint8_t> result;
};

// OVPFIX -f on a copy of `bytes`: its result, or nothing when it refuses.
bool ovpfix_forced(const std::vector<std::uint8_t>& bytes, const std::string& patch_path,
                   std::vector<std::uint8_t>& result) {
  const std::string copy = ovp::fuzz::scratch() + "/patcher-ovpfix";
  ovp::test::write_file(copy, bytes);
  const bool applied =
      ovp::test::run_in_process(ovp::applier::run, {"OVPFIX", "-q", "-f", "-1", copy, "-2", patch_path}).status == 0;
  if (applied) result = ovp::test::read_file(copy);
  return applied;
}

Expected expected(const std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& patch,
                  const std::string& patch_path, bool force) {
  Expected e;
  const Bytes patch_bytes{patch.data(), patch.size()};
  const ovp::PatchFormat* format = ovp::format_of(Bytes{patch.data(), std::min(patch.size(), ovp::kBidSize)});
  if (format == nullptr) return e;
  const ovp::PatchFacts facts = format->read(patch_bytes);
  ovp::PatchVerdict v = ovp::judge(facts, patch_bytes, Bytes{image.data(), image.size()}, &e.result);
  const ovp::ImageLayout layout =
      image.size() >= ovp::kOrderSignatureSize ? ovp::detect_image_layout(image.data()) : ovp::ImageLayout::None;
  std::vector<std::uint8_t> form = image;
  ovp::ImageLayout wanted = ovp::ImageLayout::None;
  if (v.kind == ovp::VerdictKind::OtherLayout && layout != ovp::ImageLayout::None) {
    ovp::convert_layout(form.data(), form.size(), layout, v.layout);
    wanted = v.layout;
    v = ovp::judge(facts, patch_bytes, Bytes{form.data(), form.size()}, &e.result);
  }
  // -f: the verdict's waivable kinds, and for OVP what OVPFIX -f makes of another image by its identity.
  bool forced = force && ovp::waivable(v) && v.has_result;
  if (force && !forced && std::string(format->key) == "OVP" && v.kind == ovp::VerdictKind::OtherImage)
    forced = ovpfix_forced(form, patch_path, e.result);
  if (wanted != ovp::ImageLayout::None && !e.result.empty())
    ovp::convert_layout(e.result.data(), e.result.size(), wanted, layout);
  if (ovp::status(v) == 0 || forced) {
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

  Expected want = expected(pair.image, patch, patch_path, pair.force);
  if (full_disk && want.status == 0 && !want.result.empty()) want = Expected{};  // the write fails: nothing left
  const bool written = ovp::test::file_exists(out);
  bool right = run.status == want.status && written == (want.status == 0) && !ovp::test::file_exists(temp) &&
               !ovp::test::file_exists(dir + "/.patcher-out.ovpfix.ovppatch-tmp");
  if (right && written) right = ovp::test::read_file(out) == want.result;
  if (ovp::test::read_file(image) != pair.image) right = false;
  if (!right) {
    std::fprintf(stderr, "OVPPATCH's status %d (expected %d), output %s\n%s", run.status, want.status,
                 written ? "written" : "absent", run.err.c_str());
    std::abort();
  }
  return 0;
}
