// The VCDIFF decode benchmark: makes a synthetic source and target of 64 MiB
// (text-like and binary runs; the target with moved blocks, changed bytes, an
// inserted run and growth), has xdelta3 encode it with each secondary
// compressor and window checksums on, and times, in interleaved rounds, this
// reader (files read, the patch walked, every window decoded and its Adler-32
// checked, output in memory; patch and source mapped, and read whole) beside `xdelta3 -d` on the same patch (output
// thrown away), and, with --ovpinfo, the whole verdict of that program on the
// pair (`OVPINFO -q -1 SOURCE -2 PATCH`, a process of its own, as xdelta3 is),
// and with --other-ovpinfo another build's OVPINFO beside it in the same
// rounds. Prints medians and their ratios. It reports figures; it never fails
// on a clock.
//
//   ovp_bench_vcdiff WORK_DIR [--mib N] [--runs N] [--ovpinfo PROGRAM] [--other-ovpinfo PROGRAM]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/patch.h"
#include "tools/bench_images.h"
#include "tools/bench_run.h"
#include "tools/whole_file.h"

namespace {

using bench::Bytes;
using bench::Clock;
using bench::median;
using tools::whole_file;

void write_file(const std::string& path, const Bytes& bytes) {
  if (!tools::write_whole_file(path, bytes)) {
    std::fprintf(stderr, "ovp_bench_vcdiff: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// Runs `argv` with its standard output and errors on /dev/null: its wall
// time, or a negative one when it fails.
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
  return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}


}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ovp_bench_vcdiff WORK_DIR [--mib N] [--runs N] [--ovpinfo PROGRAM]\n"
                         "                        [--other-ovpinfo PROGRAM]\n");
    return 2;
  }
  const std::string work = argv[1];
  std::size_t mib = 64;
  int runs = 5;
  std::string ovpinfo, other;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--ovpinfo") == 0) ovpinfo = argv[i + 1];
    if (std::strcmp(argv[i], "--other-ovpinfo") == 0) other = argv[i + 1];
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  const std::string src = work + "/src", tgt = work + "/tgt";
  const Bytes source = bench::text_and_binary(mib << 20, 1);
  const Bytes target = bench::moved_and_grown(source, 2);
  write_file(src, source);
  write_file(tgt, target);
  std::printf("VCDIFF decode, %zu MiB source, %zu-byte target, median of %d runs\n", mib, target.size(), runs);
  std::printf("%-6s %12s %12s %12s %12s %8s %8s %12s %8s", "-S", "patch bytes", "mapped", "read", "xdelta3 -d",
              "ratio", "ratio", "OVPINFO", "ratio");
  if (!other.empty()) std::printf(" %12s %8s", "other", "info/other");
  std::printf("\n");
  for (const char* secondary : {"none", "lzma", "djw", "fgk"}) {
    const std::string patch = work + "/patch-" + secondary;
    if (run({"xdelta3", "-e", "-f", "-S", secondary, "-s", src, tgt, patch}) < 0) {
      std::printf("%-6s xdelta3 -e failed (is xdelta3 installed?)\n", secondary);
      continue;
    }
    std::vector<double> mapped, whole, theirs, info, other_info;
    bool exact = true, theirs_failed = false, info_failed = false, other_failed = false;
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
      if (!ovpinfo.empty()) {
        const double i = run({ovpinfo, "-q", "-1", src, "-2", patch});
        info_failed = info_failed || i < 0;
        info.push_back(i);
      }
      if (!other.empty()) {
        const double i = run({other, "-q", "-1", src, "-2", patch});
        other_failed = other_failed || i < 0;
        other_info.push_back(i);
      }
    }
    const double a = median(mapped), w = median(whole), b = median(theirs), v = median(info);
    std::printf("%-6s %12lld %9.1f ms %9.1f ms ", secondary, static_cast<long long>(whole_file(patch).size()), a * 1e3,
                w * 1e3);
    if (theirs_failed) {
      std::printf("%12s %8s %8s", "fails", "-", "-");  // multi-window FGK: xdelta3 -d cannot read its own file
    } else {
      std::printf("%9.1f ms %7.2fx %7.2fx", b * 1e3, a > 0 ? b / a : 0.0, w > 0 ? b / w : 0.0);
    }
    if (info_failed)
      std::printf(" %12s %8s", "fails", "-");
    else if (!ovpinfo.empty())
      std::printf(" %9.1f ms %7.2fx", v * 1e3, theirs_failed || v <= 0 ? 0.0 : b / v);
    else if (!other.empty())
      std::printf(" %12s %8s", "", "");
    if (other_failed) {
      std::printf(" %12s %8s", "fails", "-");
    } else if (!other.empty()) {
      const double o = median(other_info);
      std::printf(" %9.1f ms %7.2fx", o * 1e3, o > 0 ? v / o : 0.0);
    }
    std::printf("%s\n", exact ? "" : "  (this reader's output is NOT the target)");
  }
  std::printf("mapped, read: this reader with the patch and source mapped, or read whole into memory\n");
  std::printf("ratio: xdelta3 -d's time over this reader's, mapped then read (above 1: this reader is faster)\n");
  if (!ovpinfo.empty())
    std::printf("OVPINFO: its whole verdict on the pair, -q; ratio: xdelta3 -d's time over it\n");
  if (!other.empty())
    std::printf("other: %s on the same pair; info/other: this OVPINFO's time over it "
                "(below 1: this one is faster)\n", other.c_str());
  return 0;
}
