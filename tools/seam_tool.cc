// The native side of the page's tests: what the library's readers, the BPS
// writer and the tests' own BPS decoder make of files, so that the module's
// results can be held to them byte for byte.
//
//   ovp_seam_tool apply IMAGE PATCH OUT        through the seam, the image as it stands
//   ovp_seam_tool cuts IMAGE PATCH             the reason for the patch cut to each
//                                              length below its own, a line each
//   ovp_seam_tool time-apply IMAGE PATCH RUNS  the median milliseconds of the apply in
//                                              memory (read, apply), the files read once
//   ovp_seam_tool make-bps ORIGINAL MODIFIED METADATA OUT
//   ovp_seam_tool decode-bps PATCH SOURCE OUT  by the tests' decoder (tests/bps_decoder.h)
//   ovp_seam_tool crc32 FILE                   the file's CRC-32, eight hex digits
//
// Status 0 when OUT was written; 1 with the reason on stdout ("truncated",
// "sourceChecksum", ..., as the page's module names them, or the decoder's
// own words) when the patch was refused; 2 for a usage or file error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "formats/bps/writer.h"
#include "formats/patch.h"
#include "tests/bps_decoder.h"

namespace {

using Data = std::vector<std::uint8_t>;

bool read_file(const char* path, Data& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_file(const char* path, const Data& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

ovp::Bytes view(const Data& bytes) { return ovp::Bytes{bytes.data(), bytes.size()}; }

int refused(const char* why) {
  std::printf("%s\n", why);
  return 1;
}

// The patch read and applied as the page's Apply does (apply makes every
// check of its own): the target, or the reason it was refused.
const char* apply_patch(const Data& image, ovp::Bytes patch, Data& target) {
  const ovp::PatchFormat* format = ovp::format_of(ovp::Bytes{patch.data, std::min(patch.size, ovp::kBidSize)});
  if (!format) return "notAPatch";
  const ovp::PatchFacts facts = format->read(patch);
  if (!facts.problem.ok()) return ovp::reason_name(facts.problem.reason);
  const ovp::Problem applied = format->apply(facts, patch, view(image), target);
  return applied.ok() ? nullptr : ovp::reason_name(applied.reason);
}

int apply(const Data& image, const Data& patch, const char* out) {
  Data target;
  if (const char* why = apply_patch(image, view(patch), target)) return refused(why);
  return write_file(out, target) ? 0 : 2;
}

int cuts(const Data& image, const Data& patch) {
  for (std::size_t size = 0; size < patch.size(); ++size) {
    Data target;
    const char* why = apply_patch(image, ovp::Bytes{patch.data(), size}, target);
    std::printf("%s\n", why ? why : "none");
  }
  return 0;
}

int time_apply(const Data& image, const Data& patch, int runs) {
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    Data target;
    const auto start = std::chrono::steady_clock::now();
    if (const char* why = apply_patch(image, view(patch), target)) return refused(why);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.1f\n", ms[ms.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  Data a, b;
  if (mode == "apply" && argc == 5 && read_file(argv[2], a) && read_file(argv[3], b)) return apply(a, b, argv[4]);
  if (mode == "time-apply" && argc == 5 && read_file(argv[2], a) && read_file(argv[3], b))
    return time_apply(a, b, std::max(1, std::atoi(argv[4])));
  if (mode == "crc32" && argc == 3 && read_file(argv[2], a)) {
    std::printf("%08X\n", static_cast<unsigned>(ovp::crc32(0, a.data(), a.size())));
    return 0;
  }
  if (mode == "cuts" && argc == 4 && read_file(argv[2], a) && read_file(argv[3], b)) return cuts(a, b);
  if (mode == "make-bps" && argc == 6 && read_file(argv[2], a) && read_file(argv[3], b))
    return write_file(argv[5], ovp::bps::write_bps(view(a), view(b), argv[4])) ? 0 : 2;
  if (mode == "decode-bps" && argc == 5 && read_file(argv[2], a) && read_file(argv[3], b)) {
    const auto decoded = ovp::test::bps_model::decode_bps(a, b);
    if (!decoded.ok()) return refused(decoded.error.c_str());
    return write_file(argv[4], decoded.target) ? 0 : 2;
  }
  std::fprintf(stderr,
               "usage: ovp_seam_tool apply IMAGE PATCH OUT | cuts IMAGE PATCH | make-bps ORIGINAL MODIFIED METADATA OUT |"
               " time-apply IMAGE PATCH RUNS | decode-bps PATCH SOURCE OUT | crc32 FILE\n");
  return 2;
}
