// The VCDIFF decode benchmark: makes a synthetic source and target of 64 MiB
// (text-like and binary runs; the target with moved blocks, changed bytes, an
// inserted run and growth), has xdelta3 encode it with each secondary
// compressor and window checksums on, and times, in interleaved rounds, this
// reader (files read, the patch walked, every window decoded and its Adler-32
// checked, output in memory; patch and source mapped, and read whole) beside `xdelta3 -d` on the same patch (output
// thrown away). Prints medians and their ratios. It reports figures; it never
// fails on a clock.
//
//   bench_vcdiff WORK_DIR [--mib N] [--runs N]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/patch.h"
#include "tools/bench_run.h"
#include "tools/whole_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using bench::Clock;

struct Rng {
  std::uint64_t s;
  std::uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 33);
  }
  std::size_t below(std::size_t n) { return next() % n; }
};

Bytes make_source(std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  static const char kWords[] = "the quick brown fox jumps over the lazy dog\n";
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    const std::size_t run = 256 + rng.below(16384);
    const bool text = rng.below(3) != 0;
    for (std::size_t i = 0; i < run && out.size() < size; ++i)
      out.push_back(text ? static_cast<std::uint8_t>(kWords[rng.below(sizeof kWords - 1)])
                         : static_cast<std::uint8_t>(rng.next()));
  }
  return out;
}

Bytes make_target(const Bytes& source, std::uint64_t seed) {
  Rng rng{seed};
  Bytes out = source;
  for (int i = 0; i < 64; ++i) {  // moved blocks
    const std::size_t size = 4096 + rng.below(256 * 1024);
    const std::size_t from = rng.below(out.size() - size);
    const Bytes block(out.begin() + from, out.begin() + from + size);
    out.erase(out.begin() + from, out.begin() + from + size);
    const std::size_t to = rng.below(out.size());
    out.insert(out.begin() + to, block.begin(), block.end());
  }
  for (int i = 0; i < 20000; ++i) out[rng.below(out.size())] = static_cast<std::uint8_t>(rng.next());
  out.insert(out.begin() + rng.below(out.size()), 100000, 0x55);
  const Bytes more = make_source(1 << 20, seed + 1);
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

void write_file(const std::string& path, const Bytes& bytes) {
  if (!tools::write_whole_file(path, bytes)) {
    std::fprintf(stderr, "bench_vcdiff: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

using tools::whole_file;

// Runs `argv` with its standard output on /dev/null: its wall time, or a
// negative one when it fails.
double run(const std::vector<std::string>& argv) {
  const bench::Timing t = bench::run_direct(argv);
  return t.status == 0 ? t.seconds : -1;
}

// A file mapped read-only, as a program reading it whole may hold it.
struct Mapped {
  explicit Mapped(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size > 0) {
      size = static_cast<std::size_t>(st.st_size);
      void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      data = p == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(p);
      if (!data) size = 0;
    }
    if (fd >= 0) close(fd);
  }
  ~Mapped() {
    if (data) munmap(const_cast<std::uint8_t*>(data), size);
  }
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// The seam's read and apply on files in memory: false when they fail.
bool read_and_apply(ovp::Bytes patch, ovp::Bytes source, Bytes& out) {
  const ovp::PatchFormat& format = ovp::patch_format(ovp::Format::Vcdiff);
  const ovp::PatchFacts facts = format.read(patch);
  return facts.problem.ok() && format.apply(facts, patch, source, out).ok();
}

// This reader on the files, mapped or read whole into memory: its time, or a
// negative one when it fails; `out` is the target.
double decode(const std::string& patch_path, const std::string& source_path, bool mapped, Bytes& out) {
  const auto start = Clock::now();
  bool ok = false;
  if (mapped) {
    const Mapped patch(patch_path);
    const Mapped source(source_path);
    ok = read_and_apply(ovp::Bytes{patch.data, patch.size}, ovp::Bytes{source.data, source.size}, out);
  } else {
    const Bytes patch = whole_file(patch_path);
    const Bytes source = whole_file(source_path);
    ok = read_and_apply(ovp::Bytes{patch.data(), patch.size()}, ovp::Bytes{source.data(), source.size()}, out);
  }
  return ok ? bench::seconds_since(start) : -1;
}

using bench::median;

}  // namespace

int main(int argc, char** argv) {
  bench::WorkOptions options;
  options.mib = 64;
  if (!bench::parse_work_options(argc, argv, "bench_vcdiff", options)) return 2;
  const std::string work = options.work;
  const std::size_t mib = options.mib;
  const int runs = options.runs;
  const std::string src = work + "/src", tgt = work + "/tgt";
  const Bytes source = make_source(mib << 20, 1);
  const Bytes target = make_target(source, 2);
  write_file(src, source);
  write_file(tgt, target);
  std::printf("VCDIFF decode, %zu MiB source, %zu-byte target, median of %d runs\n", mib, target.size(), runs);
  std::printf("%-6s %12s %12s %12s %12s %8s %8s\n", "-S", "patch bytes", "mapped", "read", "xdelta3 -d", "ratio",
              "ratio");
  for (const char* secondary : {"none", "lzma", "djw", "fgk"}) {
    const std::string patch = work + "/patch-" + secondary;
    if (run({"xdelta3", "-e", "-f", "-S", secondary, "-s", src, tgt, patch}) < 0) {
      std::printf("%-6s xdelta3 -e failed (is xdelta3 installed?)\n", secondary);
      continue;
    }
    std::vector<double> mapped, whole, theirs;
    bool exact = true, theirs_failed = false;
    for (int r = 0; r < runs; ++r) {
      for (bool map : {true, false}) {
        Bytes out;
        const double t = decode(patch, src, map, out);
        exact = exact && t >= 0 && out == target;
        (map ? mapped : whole).push_back(t);
      }
      const double x = run({"xdelta3", "-d", "-f", "-c", "-s", src, patch});
      theirs_failed = theirs_failed || x < 0;
      theirs.push_back(x);
    }
    const double a = median(mapped), w = median(whole), b = median(theirs);
    std::printf("%-6s %12lld %9.1f ms %9.1f ms ", secondary, static_cast<long long>(whole_file(patch).size()), a * 1e3,
                w * 1e3);
    if (theirs_failed) {
      std::printf("%12s %8s %8s", "fails", "-", "-");  // multi-window FGK: xdelta3 -d cannot read its own file
    } else {
      std::printf("%9.1f ms %7.2fx %7.2fx", b * 1e3, a > 0 ? b / a : 0.0, w > 0 ? b / w : 0.0);
    }
    std::printf("%s\n", exact ? "" : "  (this reader's output is NOT the target)");
  }
  std::printf("mapped, read: this reader with the patch and source mapped, or read whole into memory\n");
  std::printf("ratio: xdelta3 -d's time over this reader's, mapped then read (above 1: this reader is faster)\n");
  return 0;
}
