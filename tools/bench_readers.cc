// The patch readers' benchmark: makes a synthetic 64 MiB image pair (scattered
// small edits and a rewritten 1 MiB region, the same size), writes its BPS,
// UPS (by the tests' writer) and IPS32 patches here (and an IPS patch of the
// pair's first 16 MiB, as far as IPS reaches), then times each reader's read,
// fits and apply through the seam, and OVPFIX applying OVPMAKE's patch of the
// same pair when a build folder is given (with --compare, another build's
// OVPFIX on its own OVPMAKE's patch too, in the same rounds). It prints
// medians; it never fails on a clock.
//
//   ovp_bench_readers [--runs N] [--build BUILD_DIR WORK_DIR] [--compare OTHER_BUILD_DIR]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "formats/bps/writer.h"
#include "formats/patch.h"
#include "tests/patch_bytes.h"
#include "tools/bench_images.h"
#include "tools/bench_run.h"
#include "tools/whole_file.h"

namespace {

using Data = std::vector<std::uint8_t>;
using bench::Clock;
using bench::median;
using bench::seconds_since;

constexpr std::size_t kImageSize = std::size_t{64} << 20;
// An IPS offset has three bytes, so 2^24 is the first position it cannot name; make_ips gets this
// size when `wide` is false.
constexpr std::size_t kIpsReach = std::size_t{16} << 20;

// The pair: random bytes behind a BigEndian signature, then 4000 edits of
// 1 to 32 bytes and a rewritten 1 MiB region.
void make_pair(Data& source, Data& target) {
  source = bench::random_image(kImageSize, 12345);
  target = bench::edits_and_region(source);
}

// The variable-length numbers of BPS, as the library's writer puts them.
void put_number(Data& out, std::uint64_t v) { ovp::bps::append_number(out, v); }
void put_le32(Data& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void seal(Data& out) { put_le32(out, ovp::crc32(0, out.data(), out.size())); }

// Runs of equal and of differing bytes, in order: (start, end, differ).
template <typename Each>
void runs_of(const Data& a, const Data& b, std::size_t size, Each each) {
  // Both images must hold at least `size` bytes. Byte i meets its own condition, so a run is never
  // empty and the loop advances; neighbouring runs alternate between equal and differing, which
  // make_ups relies on.
  std::size_t i = 0;
  while (i < size) {
    const bool differ = a[i] != b[i];
    std::size_t j = i;
    while (j < size && (a[j] != b[j]) == differ) ++j;
    each(i, j, differ);
    i = j;
  }
}

// The runs cover the target from start to end without gaps, so two commands are enough and neither
// needs an offset: SourceRead copies from the position the output has reached.
Data make_bps(const Data& s, const Data& t) {
  Data out = {'B', 'P', 'S', '1'};
  put_number(out, s.size());
  put_number(out, t.size());
  put_number(out, 0);
  runs_of(s, t, t.size(), [&](std::size_t from, std::size_t to, bool differ) {
    // The length less one sits above a two-bit command: four equal bytes give 3 << 2 = 12, four
    // differing ones 13 and then the bytes themselves.
    put_number(out, (to - from - 1) << 2 | (differ ? 1 : 0));  // TargetRead or SourceRead
    if (differ) out.insert(out.end(), t.begin() + from, t.begin() + to);
  });
  put_le32(out, ovp::crc32(0, s.data(), s.size()));
  put_le32(out, ovp::crc32(0, t.data(), t.size()));
  seal(out);
  return out;
}

Data make_ips(const Data& s, const Data& t, std::size_t size, bool wide) {
  Data out;
  const char* signature = wide ? "IPS32" : "PATCH";
  out.insert(out.end(), signature, signature + 5);
  runs_of(s, t, size, [&](std::size_t from, std::size_t to, bool differ) {
    if (!differ) return;
    constexpr std::size_t kChunk = 0xFF00;  // room for one more byte below 65535
    // A long run becomes several records, since a size has two bytes: 70000 bytes give one of
    // 65280 and one of 4720.
    for (std::size_t at = from; at < to; at += kChunk) {
      std::size_t n = std::min<std::size_t>(kChunk, to - at);
      // When the offset steps back, the extra byte also comes from the target, so writing it again
      // does no harm, and `n` is at most 0xFF01.
      std::size_t offset = at;
      // Never an offset that spells the footer: start one byte earlier.
      if ((!wide && offset == 0x454F46) || (wide && offset == 0x45454F46)) --offset, ++n;
      for (int i = wide ? 3 : 2; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
      // Offset and size go high byte first, unlike the CRCs of the other formats. The size is
      // never 0, which would mark a run-length record.
      out.push_back(static_cast<std::uint8_t>(n >> 8));
      out.push_back(static_cast<std::uint8_t>(n));
      out.insert(out.end(), t.begin() + offset, t.begin() + offset + n);
    }
  });
  const char* footer = wide ? "EEOF" : "EOF";
  out.insert(out.end(), footer, footer + (wide ? 4 : 3));
  return out;
}

// `source` points at an image in main(), which must outlive the row; the patch and the expected
// target are the row's own copies.
struct Row {
  const char* name;
  ovp::Format format;
  Data patch;
  const Data* source;
  Data expected;
};

using tools::write_whole_file;

// A program's exit status, its standard output thrown away and its errors shown.
int run_program(const std::vector<std::string>& args) { return bench::run_direct(args, true).status; }

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string build, work, other;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--build") == 0 && i + 2 < argc) {
      build = argv[++i];
      work = argv[++i];
    } else if (std::strcmp(argv[i], "--compare") == 0 && i + 1 < argc) {
      other = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: ovp_bench_readers [--runs N] [--build BUILD_DIR WORK_DIR] [--compare OTHER_BUILD_DIR]\n");
      return 2;
    }
  }
  Data source, target;
  make_pair(source, target);
  const Data source16(source.begin(), source.begin() + kIpsReach);
  const Data target16(target.begin(), target.begin() + kIpsReach);
  Row rows[] = {
      {"BPS", ovp::Format::Bps, make_bps(source, target), &source, target},
      {"UPS", ovp::Format::Ups, ovp::test::ups_patch(source, target), &source, target},
      {"IPS32", ovp::Format::Ips32, make_ips(source, target, kImageSize, true), &source, target},
      {"IPS (16 MiB)", ovp::Format::Ips, make_ips(source16, target16, kIpsReach, false), &source16, target16},
  };
  std::printf("A 64 MiB pair: 4000 scattered edits of 1 to 32 bytes and a rewritten 1 MiB region.\n");
  std::printf("Medians of %d runs, in milliseconds; MB/s of the image for the apply.\n\n", runs);
  std::printf("%-14s %12s %9s %9s %9s %9s\n", "format", "patch bytes", "read", "fits", "apply", "MB/s");
  {
    std::vector<double> t;
    std::uint32_t sink = 0;
    for (int r = 0; r < runs; ++r) {
      const auto start = Clock::now();
      sink ^= ovp::crc32(0, source.data(), source.size());
      t.push_back(seconds_since(start));
    }
    std::printf("%-14s %12s %9s %9s %9.1f %9.0f   (the CRC-32 of the image alone; %08x)\n", "CRC-32", "", "", "",
                median(t) * 1e3, kImageSize / median(t) / 1e6, sink);
  }
  for (Row& row : rows) {
    const ovp::PatchFormat& f = ovp::patch_format(row.format);
    const ovp::Bytes patch{row.patch.data(), row.patch.size()};
    const ovp::Bytes image{row.source->data(), row.source->size()};
    std::vector<double> t_read, t_fits, t_apply;
    bool exact = true;
    for (int r = 0; r < runs; ++r) {
      auto start = Clock::now();
      const ovp::PatchFacts facts = f.read(patch);
      t_read.push_back(seconds_since(start));
      start = Clock::now();
      const ovp::Problem fit = f.fits(facts, patch, image);
      t_fits.push_back(seconds_since(start));
      Data out;
      start = Clock::now();
      const ovp::Problem applied = f.apply(facts, patch, image, out);
      t_apply.push_back(seconds_since(start));
      exact = exact && facts.problem.ok() && fit.ok() && applied.ok() && out == row.expected;
    }
    std::printf("%-14s %12zu %9.2f %9.1f %9.1f %9.0f%s\n", row.name, row.patch.size(), median(t_read) * 1e3,
                median(t_fits) * 1e3, median(t_apply) * 1e3, row.source->size() / median(t_apply) / 1e6,
                exact ? "" : "   NOT THE TARGET");
  }

  if (!build.empty()) {
    // OVPFIX on OVPMAKE's patch of the same pair, as a process: the image
    // read and written in place, the patch checked first.
    const std::string orig = work + "/bench-orig.z64", mod = work + "/bench-mod.z64", img = work + "/bench-img.z64";
    if (!write_whole_file(orig, source) || !write_whole_file(mod, target)) {
      std::fprintf(stderr, "cannot write in %s\n", work.c_str());
      return 1;
    }
    struct Build {
      std::string dir, patch, name;
      std::vector<double> seconds;
      long size = -1;
    };
    std::vector<Build> builds = {{build, work + "/bench.ovp", "OVPFIX", {}}};
    if (!other.empty()) builds.push_back({other, work + "/bench-other.ovp", "OVPFIX other", {}});
    for (Build& b : builds) {
      std::remove(b.patch.c_str());
      if (run_program({b.dir + "/OVPMAKE", "-q", "-1", orig, "-2", mod, "-o", b.patch}) != 0) {
        std::fprintf(stderr, "%s/OVPMAKE failed\n", b.dir.c_str());
        return 1;
      }
    }
    for (int r = 0; r < runs; ++r) {
      for (Build& b : builds) {
        if (!write_whole_file(img, source)) return 1;
        const auto start = Clock::now();
        const int status = run_program({b.dir + "/OVPFIX", "-q", "-1", img, "-2", b.patch});
        b.seconds.push_back(seconds_since(start));
        if (status != 0) {
          std::fprintf(stderr, "%s/OVPFIX failed (%d)\n", b.dir.c_str(), status);
          return 1;
        }
      }
    }
    for (Build& b : builds) {
      std::FILE* f = std::fopen(b.patch.c_str(), "rb");
      if (f && std::fseek(f, 0, SEEK_END) == 0) b.size = std::ftell(f);
      if (f) std::fclose(f);
      std::printf("%-14s %12ld %9s %9s %9.1f %9s   (a process: reads and writes the image file in place)\n",
                  b.name.c_str(), b.size, "", "", median(b.seconds) * 1e3, "");
      std::remove(b.patch.c_str());
    }
    if (builds.size() == 2)
      std::printf("%-14s %12s %9s %9s %9.2f   (this OVPFIX's time over the other's: %s)\n", "fix/other", "", "", "",
                  median(builds[0].seconds) / median(builds[1].seconds), other.c_str());
    std::remove(orig.c_str());
    std::remove(mod.c_str());
    std::remove(img.c_str());
  }
  return 0;
}
