// The BPS writer's benchmark: patch sizes against the writer's earlier lazy
// parse, xdelta3 -e -9 -S none (its patch without the secondary compressor),
// xdelta3 -e -9 and OVPMAKE; time and peak memory against xdelta3 -e -9 -S
// none. On the real corpus pairs (when ../shared/corpus is there), both ways
// and in both byte orders, on 64 MiB synthetic pairs and on a 16 MiB image with 4 KiB inserted
// at 1 MiB, and on 64 MiB pairs that share almost nothing (random images)
// or one byte everywhere, and on generated pairs of rebuilt programs (code
// with relocations, moved data). Every run is a child process of its own, timed on the wall clock
// with its peak resident memory from wait4 (started from this program's small
// runner mode, so that the figure is the command's own); the writer runs as this program
// in its --write mode. Each BPS patch is decoded again by the tests' decoder
// before its figures count. It prints figures and never fails on a clock.
//
//   ovp_bench_bps [--runs N] [--corpus DIR] [--no-synthetic]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "formats/bps/writer.h"
#include "tests/bps_decoder.h"
#include "tools/bench_images.h"
#include "tools/bench_run.h"
#include "tools/whole_file.h"

namespace {

using Image = std::vector<std::uint8_t>;

using tools::whole_file;

void write_file(const std::string& path, const Image& bytes) {
  if (!tools::write_whole_file(path, bytes)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

long long file_size(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<long long>(size);
}

// The --write and --write-lazy modes: the patch of two files, as the
// library writes it with its optimal or its lazy parse.
int write_mode(const char* source_path, const char* target_path, const char* patch_path, ovp::bps::Parse parse) {
  const Image source = whole_file(source_path);
  const Image target = whole_file(target_path);
  const std::vector<std::uint8_t> patch =
      ovp::bps::write_bps({source.data(), source.size()}, {target.data(), target.size()}, "", parse);
  write_file(patch_path, patch);
  return 0;
}

using bench::Timing;

// `runs` runs of a command: the median time, the largest peak, a failing status.
Timing run(const std::vector<std::string>& argv, int runs) {
  std::vector<double> seconds;
  Timing all;
  for (int r = 0; r < runs; ++r) {
    const Timing one = bench::run(argv);
    seconds.push_back(one.seconds);
    all.peak_kib = std::max(all.peak_kib, one.peak_kib);
    if (one.status != 0) all.status = one.status;
  }
  all.seconds = bench::median(seconds);
  return all;
}

// Bytes 2k and 2k + 1 exchanged everywhere: the image in the other byte order.
Image byte_swapped(Image image) {
  for (std::size_t at = 0; at + 1 < image.size(); at += 2) std::swap(image[at], image[at + 1]);
  return image;
}

struct Row {
  std::string name;
  long long bps = 0, lazy = 0, ovp = 0, xdelta_plain = 0, xdelta = 0;
  Timing bps_time, xdelta_time;
  bool decoded = false;
  // Adds another row's sizes into this sum.
  void add(const Row& row) {
    bps += row.bps;
    lazy += row.lazy;
    ovp += row.ovp;
    xdelta_plain += row.xdelta_plain;
    xdelta += row.xdelta;
    decoded = decoded && row.decoded;
  }
};

std::string kib(long kib_value) {
  char text_value[32];
  std::snprintf(text_value, sizeof text_value, "%.1f", kib_value / 1024.0);
  return text_value;
}

void print_row(const Row& row, bool timed) {
  std::printf("| %s | %lld | %lld | %.3f | %lld | %.3f | %lld | %lld |", row.name.c_str(), row.bps, row.lazy,
              static_cast<double>(row.bps) / static_cast<double>(row.lazy), row.xdelta_plain,
              static_cast<double>(row.bps) / static_cast<double>(row.xdelta_plain), row.xdelta, row.ovp);
  if (timed) {
    std::printf(" %.3f | %.3f | %.2f | %s | %s | %.2f |", row.bps_time.seconds, row.xdelta_time.seconds,
                row.bps_time.seconds / row.xdelta_time.seconds, kib(row.bps_time.peak_kib).c_str(),
                kib(row.xdelta_time.peak_kib).c_str(),
                static_cast<double>(row.bps_time.peak_kib) / static_cast<double>(row.xdelta_time.peak_kib));
  } else {
    std::printf(" | | | | | |");
  }
  std::printf("%s\n", row.decoded ? "" : " (the BPS patch did not decode!)");
  std::fflush(stdout);
}

Row measure(const std::string& name, const Image& source, const Image& target, const std::string& dir,
            const std::string& self, int runs) {
  const std::string a = dir + "/a.z64", b = dir + "/b.z64", p = dir + "/p";
  write_file(a, source);
  write_file(b, target);
  Row row;
  row.name = name;
  row.bps_time = run({self, "--write", a, b, p + ".bps"}, runs);
  row.bps = file_size(p + ".bps");
  run({self, "--write-lazy", a, b, p + ".lazy.bps"}, 1);
  row.lazy = file_size(p + ".lazy.bps");
  const ovp::test::bps_model::Decoded decoded = ovp::test::bps_model::decode_bps(whole_file(p + ".bps"), source);
  row.decoded = row.bps_time.status == 0 && decoded.ok() && decoded.target == target;
  std::remove((p + ".ovp").c_str());
  run({OVPMAKE_PATH, "-q", "-1", a, "-2", b, "-o", p + ".ovp"}, 1);
  row.ovp = file_size(p + ".ovp");
  row.xdelta_time = run({"xdelta3", "-e", "-9", "-S", "none", "-f", "-s", a, b, p + ".plain.xd3"}, runs);
  row.xdelta_plain = file_size(p + ".plain.xd3");
  run({"xdelta3", "-e", "-9", "-f", "-s", a, b, p + ".xd3"}, 1);
  row.xdelta = file_size(p + ".xd3");
  return row;
}

void header(bool timed) {
  std::printf("\n| pair | BPS | BPS before | / before | xdelta3 -9 -S none | / xdelta3 | xdelta3 -9 | OVP |%s\n",
              timed ? " BPS s | xdelta3 -S none s | time / xdelta3 | BPS peak MiB | xdelta3 -S none peak MiB | "
                      "peak / xdelta3 |"
                    : "");
  std::printf("|---|---|---|---|---|---|---|---|%s\n", timed ? "---|---|---|---|---|---|" : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--spawn") == 0) return bench::spawn_mode(argv + 2);
  if (argc == 5 && std::strcmp(argv[1], "--write") == 0) {
    return write_mode(argv[2], argv[3], argv[4], ovp::bps::Parse::Optimal);
  }
  if (argc == 5 && std::strcmp(argv[1], "--write-lazy") == 0) {
    return write_mode(argv[2], argv[3], argv[4], ovp::bps::Parse::Lazy);
  }
  int runs = 3;
  std::string corpus = CORPUS_DIR;
  bool synthetic = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc) {
      corpus = argv[++i];
    } else if (std::strcmp(argv[i], "--no-synthetic") == 0) {
      synthetic = false;
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--corpus DIR] [--no-synthetic]\n", argv[0]);
      return 2;
    }
  }
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  // Each command through the runner, a small process of its own, so that its
  // peak memory does not start from this program's (which holds images).
  bench::set_runner(self);
  char pattern[] = "/tmp/ovp-bench-bps-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = pattern;
  std::printf("BPS writer against xdelta3 and OVPMAKE: patch bytes; seconds, medians of %d runs;\n"
              "peak resident memory of the process, the largest of the runs.\n", runs);

  // The corpus pairs, both ways and in both byte orders: sizes, and their sum.
  if (std::filesystem::exists(corpus + "/gbemu-old.z64")) {
    header(true);
    Row sum;
    sum.name = "sum of the twelve";
    sum.decoded = true;
    for (const char* name : {"tile", "gbemu", "snesemu"}) {
      for (int swapped = 0; swapped < 2; ++swapped)
      for (int reverse = 0; reverse < 2; ++reverse) {
        Image old_image = whole_file(corpus + "/" + name + "-old.z64");
        Image new_image = whole_file(corpus + "/" + name + "-new.z64");
        if (swapped) {
          old_image = byte_swapped(old_image);
          new_image = byte_swapped(new_image);
        }
        const Row row = measure(std::string(name) + (reverse ? " new to old" : " old to new") +
                                    (swapped ? ", byte-swapped" : ""),
                                reverse ? new_image : old_image, reverse ? old_image : new_image, dir, self,
                                runs);
        print_row(row, true);
        sum.add(row);
      }
    }
    print_row(sum, false);
  } else {
    std::printf("\n(no corpus at %s)\n", corpus.c_str());
  }

  // Rebuilt programs: ten pairs of consecutive builds of generated MIPS
  // programs (1, 2 and 4 MiB, from one to forty edits), both ways.
  {
    header(false);
    Row sum;
    sum.name = "sum of the twenty rebuilt";
    sum.decoded = true;
    const int edits[] = {1, 2, 4, 8, 16, 3, 6, 12, 24, 40};
    for (int k = 0; k < 10; ++k) {
      const std::size_t size = (std::size_t{1} << 20) << (k % 3);
      const bench::Build build = bench::rebuilt_program(size, 100 + static_cast<std::uint64_t>(k), edits[k]);
      for (int reverse = 0; reverse < 2; ++reverse) {
        const Row row = measure("rebuilt " + std::to_string(size >> 20) + " MiB, " + std::to_string(edits[k]) +
                                    " edits" + (reverse ? ", new to old" : ""),
                                reverse ? build.new_image : build.old_image, reverse ? build.old_image : build.new_image,
                                dir, self, 1);
        print_row(row, false);
        sum.add(row);
      }
    }
    print_row(sum, false);
  }

  // The moved-block profile, then the 64 MiB synthetic pairs.
  header(true);
  {
    const Image source = bench::code_image(std::size_t{16} << 20, 3);
    print_row(measure("16 MiB, 4 KiB inserted at 1 MiB", source, bench::inserted(source, std::size_t{1} << 20, 4096),
                      dir, self, runs),
              true);
  }
  if (synthetic) {
    const std::size_t size = std::size_t{64} << 20;
    const Image source = bench::code_image(size, 4);
    print_row(measure("64 MiB, 64 scattered edits", source, bench::scattered_edits(source), dir, self, runs), true);
    print_row(measure("64 MiB, a quarter of the text translated", source, bench::text_translated(source), dir, self,
                      runs),
              true);
    print_row(measure("64 MiB, 1 MiB moved from 8 MiB to 40 MiB", source,
                      bench::moved(source, std::size_t{8} << 20, std::size_t{1} << 20, std::size_t{40} << 20), dir, self,
                      runs),
              true);
    // The adversarial shapes: nothing to copy, or one byte to copy from everywhere.
    const Image noise = bench::random_image(size, 5);
    print_row(measure("64 MiB random, each byte pair swapped", noise, bench::pair_swapped(noise), dir, self, runs),
              true);
    print_row(measure("64 MiB random against random", noise, bench::random_image(size, 6), dir, self, runs), true);
    print_row(measure("64 MiB, a target of one byte repeated", source, bench::one_byte_image(size), dir, self, runs),
              true);
    print_row(measure("64 MiB, a source of one byte repeated", bench::one_byte_image(size), source, dir, self, runs),
              true);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
