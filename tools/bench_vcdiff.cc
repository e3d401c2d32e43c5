// The VCDIFF decode benchmark: makes a synthetic source and target of 64 MiB
// (text-like and binary runs; the target with moved blocks, changed bytes, an
// inserted run and growth), has xdelta3 encode it with each secondary
// compressor and window checksums on, and times, in interleaved rounds, this
// reader (files read, the patch walked, every window decoded and its Adler-32
// checked, output in memory; patch and source mapped, and read whole) beside `xdelta3 -d` on the same patch (output
// thrown away), and, with --ovpinfo, the whole verdict of that program on the
// pair (`OVPINFO -q -1 SOURCE -2 PATCH`, a process of its own, as xdelta3 is).
// Prints medians and their ratios. It reports figures; it never fails on a
// clock.
//
//   bench_vcdiff WORK_DIR [--mib N] [--runs N] [--ovpinfo PROGRAM]
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "formats/patch.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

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
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    std::fprintf(stderr, "bench_vcdiff: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  Bytes bytes(f ? static_cast<std::size_t>(f.tellg()) : 0);
  f.seekg(0);
  f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Runs `argv` with its standard output on /dev/null: its wall time, or a
// negative one when it fails.
double run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  int status = 0;
  const bool started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
  if (started) waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return started && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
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
  const ovp::PatchFormat& format = *ovp::patch_format("VCDIFF");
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
    const Bytes patch = read_file(patch_path);
    const Bytes source = read_file(source_path);
    ok = read_and_apply(ovp::Bytes{patch.data(), patch.size()}, ovp::Bytes{source.data(), source.size()}, out);
  }
  return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_vcdiff WORK_DIR [--mib N] [--runs N] [--ovpinfo PROGRAM]\n");
    return 2;
  }
  const std::string work = argv[1];
  std::size_t mib = 64;
  int runs = 5;
  std::string ovpinfo;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--ovpinfo") == 0) ovpinfo = argv[i + 1];
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  const std::string src = work + "/src", tgt = work + "/tgt";
  const Bytes source = make_source(mib << 20, 1);
  const Bytes target = make_target(source, 2);
  write_file(src, source);
  write_file(tgt, target);
  std::printf("VCDIFF decode, %zu MiB source, %zu-byte target, median of %d runs\n", mib, target.size(), runs);
  std::printf("%-6s %12s %12s %12s %12s %8s %8s %12s %8s\n", "-S", "patch bytes", "mapped", "read", "xdelta3 -d",
              "ratio", "ratio", "OVPINFO", "ratio");
  for (const char* secondary : {"none", "lzma", "djw", "fgk"}) {
    const std::string patch = work + "/patch-" + secondary;
    if (run({"xdelta3", "-e", "-f", "-S", secondary, "-s", src, tgt, patch}) < 0) {
      std::printf("%-6s xdelta3 -e failed (is xdelta3 installed?)\n", secondary);
      continue;
    }
    std::vector<double> mapped, whole, theirs, info;
    bool exact = true, theirs_failed = false, info_failed = false;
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
    }
    const double a = median(mapped), w = median(whole), b = median(theirs), v = median(info);
    std::printf("%-6s %12lld %9.1f ms %9.1f ms ", secondary, static_cast<long long>(read_file(patch).size()), a * 1e3,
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
    std::printf("%s\n", exact ? "" : "  (this reader's output is NOT the target)");
  }
  std::printf("mapped, read: this reader with the patch and source mapped, or read whole into memory\n");
  std::printf("ratio: xdelta3 -d's time over this reader's, mapped then read (above 1: this reader is faster)\n");
  if (!ovpinfo.empty())
    std::printf("OVPINFO: its whole verdict on the pair, -q; ratio: xdelta3 -d's time over it\n");
  return 0;
}
