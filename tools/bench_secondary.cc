// The benchmark of the VCDIFF secondary decoders: makes targets of two kinds
// (text from a 44-letter alphabet, and bytes of all 256 values skewed towards
// few bits set, which gives long codes), has xdelta3 encode each with DJW
// (one table), DJW with several tables and FGK in one window, then decodes
// every compressed section of the first window and prints the median rate in
// MB of output per second. It reports figures; it never fails on a clock.
//
//   ovp_bench_secondary WORK_DIR [--mib N] [--runs N]   (N MiB up to 16, 16; 5 runs)
//
// xdelta3 keeps a window to 16 MiB, so no section it writes is larger; the
// decoders' time grows with the output, so the rate tells the time for 64 MiB.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/vcdiff/secondary.h"
#include "tools/bench_images.h"
#include "tools/bench_run.h"
#include "tools/whole_file.h"

namespace {

using bench::Bytes;

constexpr std::uint8_t kDjw = 0x01;
constexpr std::uint8_t kFgk = 0x10;
constexpr std::size_t kMaxMib = 16;  // xdelta3's largest window

// Text from a 44-letter alphabet, and bytes of all 256 values skewed
// towards few bits set.
Bytes text(std::size_t n, std::uint64_t seed) {
  return bench::letters(n, seed, "the quick brown fox jumps over the lazy dog\n");
}
Bytes skewed(std::size_t n, std::uint64_t seed) { return bench::skewed(n, seed); }

using tools::whole_file;
using tools::write_whole_file;

// An integer of the patch; false past the end.
bool varint(const Bytes& b, std::size_t& at, std::uint64_t& v) {
  v = 0;
  for (int i = 0; i < 10 && at < b.size(); ++i) {
    std::uint8_t c = b[at++];
    v = v << 7 | (c & 0x7F);
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

struct Section {
  const char* kind;
  std::size_t payload;  // offset of the payload, after U
  std::size_t size;
  std::uint64_t decoded;
};

// The compressed sections of the first window, and the file's compressor.
bool first_window(const Bytes& b, std::uint8_t& id, std::vector<Section>& out) {
  std::size_t at = 4;
  if (b.size() < 6) return false;
  std::uint8_t indicator = b[at++];
  if ((indicator & 1) == 0) return false;
  id = b[at++];
  std::uint64_t v = 0;
  if (indicator & 4) {
    if (!varint(b, at, v)) return false;
    at += v;
  }
  if (at >= b.size()) return false;
  std::uint8_t window = b[at++];
  if (window & 3) {
    if (!varint(b, at, v) || !varint(b, at, v)) return false;
  }
  if (!varint(b, at, v) || !varint(b, at, v) || at >= b.size()) return false;
  std::uint8_t delta = b[at++];
  std::uint64_t lengths[3];
  for (auto& l : lengths) {
    if (!varint(b, at, l)) return false;
  }
  if (window & 4) at += 4;
  static const char* const kKinds[] = {"data", "instructions", "addresses"};
  for (int k = 0; k < 3; ++k) {
    if (at + lengths[k] > b.size()) return false;
    if (delta & (1 << k)) {
      std::size_t p = at;
      if (!varint(b, p, v)) return false;
      out.push_back({kKinds[k], p, static_cast<std::size_t>(at + lengths[k] - p), v});
    }
    at += lengths[k];
  }
  return true;
}

using bench::median;

}  // namespace

int main(int argc, char** argv) {
  bench::WorkOptions options;
  options.mib = kMaxMib;
  if (!bench::parse_work_options(argc, argv, "ovp_bench_secondary", options)) return 2;
  const std::string work = options.work;
  const std::size_t mib = options.mib;
  const int runs = options.runs;
  if (mib == 0 || mib > kMaxMib || runs < 1) {
    std::fprintf(stderr, "ovp_bench_secondary: --mib 1 to %zu, --runs 1 or more\n", kMaxMib);
    return 2;
  }
  if (std::system("command -v xdelta3 >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "ovp_bench_secondary: needs xdelta3 (apt-get install xdelta3)\n");
    return 2;
  }

  struct Profile {
    const char* name;
    Bytes (*make)(std::size_t, std::uint64_t);
  };
  const Profile profiles[] = {{"text", text}, {"skewed", skewed}};
  const char* const compressors[] = {"djw", "djw9", "fgk"};
  std::printf("%-7s %-5s %-13s %10s %10s %9s\n", "target", "-S", "section", "stored", "decoded", "MB/s");
  for (const Profile& profile : profiles) {
    const std::string tgt = work + "/tgt";
    if (!write_whole_file(tgt, profile.make(mib << 20, 1))) {
      std::fprintf(stderr, "ovp_bench_secondary: cannot write %s\n", tgt.c_str());
      return 1;
    }
    for (const char* compressor : compressors) {
      const std::string patch = work + "/patch";
      const std::string command = "xdelta3 -e -f -A= -n -W 16777216 -S " + std::string(compressor) + " '" + tgt +
                                  "' '" + patch + "'";
      if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "ovp_bench_secondary: %s failed\n", command.c_str());
        return 1;
      }
      Bytes b = whole_file(patch);
      std::uint8_t id = 0;
      std::vector<Section> sections;
      if (!first_window(b, id, sections)) {
        std::fprintf(stderr, "ovp_bench_secondary: cannot read %s\n", patch.c_str());
        return 1;
      }
      for (const Section& s : sections) {
        Bytes out(static_cast<std::size_t>(s.decoded));
        std::vector<double> seconds;
        bool ok = true;
        for (int r = 0; r < runs && ok; ++r) {
          const auto start = bench::Clock::now();
          if (id == kDjw) {
            ok = ovp::vcdiff::djw_decode(b.data() + s.payload, s.size, out.data(), out.size());
          } else if (id == kFgk) {
            ovp::vcdiff::FgkModel model;
            ok = model.decode(b.data() + s.payload, s.size, out.data(), out.size());
          } else {
            ok = false;
          }
          seconds.push_back(bench::seconds_since(start));
        }
        if (!ok) {
          std::printf("%-7s %-5s %-13s %10zu %10llu %9s\n", profile.name, compressor, s.kind, s.size,
                      static_cast<unsigned long long>(s.decoded), "refused");
          continue;
        }
        std::printf("%-7s %-5s %-13s %10zu %10llu %9.1f\n", profile.name, compressor, s.kind, s.size,
                    static_cast<unsigned long long>(s.decoded), static_cast<double>(s.decoded) / median(seconds) / 1e6);
      }
    }
  }
  return 0;
}
