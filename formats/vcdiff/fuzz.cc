// Fuzz target: any input as a VCDIFF patch, read, checked whole as a patch
// given alone, held against a small source and applied to it through the
// seam; the whole check agrees with the apply (which may find first what only
// the source tells). Nothing may crash or overrun; a patch
// that applies gives exactly the size it claims and, where its windows carry
// Adler-32s, output that holds every one of them. The committed seeds
// (fuzz/corpus/vcdiff/, made by xdelta3 from fuzz/vcdiff-decoded/source) must
// give byte for byte what xdelta3 -d gave (fuzz/vcdiff-decoded/, same names).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include "formats/patch.h"
#include "formats/vcdiff/vcdiff.h"
#include "tests/support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes g_source;
std::map<Bytes, Bytes> g_decoded;  // seed patch -> what xdelta3 -d gave

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::filesystem::path decoded = OVP_FUZZ_DIR "/vcdiff-decoded";
  const std::filesystem::path seeds = OVP_FUZZ_DIR "/corpus/vcdiff";
  g_source = ovp::test::read_file((decoded / "source").string());
  for (const auto& entry : std::filesystem::directory_iterator(seeds))
    g_decoded[ovp::test::read_file(entry.path().string())] =
        ovp::test::read_file((decoded / entry.path().filename()).string());
  if (g_decoded.empty()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ovp::PatchFormat& format = *ovp::patch_format("VCDIFF");
  const ovp::Bytes patch{data, size};
  const ovp::Bytes source{g_source.data(), g_source.size()};
  const ovp::PatchFacts facts = format.read(patch);
  const auto seed = g_decoded.find(Bytes(data, data + size));
  if (seed != g_decoded.end() && !facts.problem.ok()) std::abort();  // a seed must read
  if (!facts.problem.ok()) return 0;
  // Given alone, read and the whole check: what they refuse, applying
  // refuses the same way; what they take, applying refuses only for what the
  // source tells (its length, the Adler-32s).
  const ovp::Problem alone = ovp::read_alone(format, patch).problem;
  if (seed != g_decoded.end() && !alone.ok()) std::abort();
  format.fits(facts, patch, source);
  std::vector<std::uint8_t> out;
  const ovp::Problem applied = format.apply(facts, patch, source, out);
  const bool needs_source =
      applied.reason == ovp::Reason::TargetChecksum || applied.reason == ovp::Reason::SourceTooShort;
  // Refused alone: applying refuses the same way, or for what the source
  // tells, found first (no later in the file).
  if (!alone.ok() && (needs_source ? applied.at > alone.at
                                   : applied.reason != alone.reason || applied.at != alone.at ||
                                         applied.piece != alone.piece))
    std::abort();
  if (alone.ok() && !applied.ok() && !needs_source) std::abort();
  if (!applied.ok()) {
    if (seed != g_decoded.end()) std::abort();
    return 0;
  }
  if (out.size() != facts.target_size) std::abort();
  // Every window's Adler-32 holds over its piece of the output.
  const ovp::Problem walked = ovp::vcdiff::walk_windows(patch, [&](const ovp::vcdiff::WindowFacts& window) {
    if (window.target_offset + window.target_size > out.size()) std::abort();
    if (window.has_checksum &&
        ovp::vcdiff::adler32(out.data() + window.target_offset, window.target_size) != window.checksum)
      std::abort();
    return true;
  });
  if (!walked.ok()) std::abort();
  if (seed != g_decoded.end() && out != seed->second) std::abort();
  return 0;
}
