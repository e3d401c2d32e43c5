// How fast MD5 and SHA-1 digest a 64 MiB image (the largest cartridge), in
// MB/s, the best of a few runs, beside the CRC-32 for scale. Prints figures
// only; nothing here passes or fails.
//
//   ovp_bench_hashes [MiB] [runs]
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/md5.h"
#include "common/sha1.h"
#include "tools/bench_images.h"

namespace {

constexpr std::size_t kDefaultMiB = 64;
constexpr int kDefaultRuns = 5;

template <typename Work>
void measure(const char* name, const std::vector<std::uint8_t>& image, int runs, Work work) {
  double best = 0;
  std::string result;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    result = work(image);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double rate = image.size() / took.count() / 1e6;
    if (rate > best) best = rate;
  }
  std::printf("%-7s %8.0f MB/s  %s\n", name, best, result.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : kDefaultMiB;
  const int runs = argc > 2 ? std::atoi(argv[2]) : kDefaultRuns;
  const std::vector<std::uint8_t> image = bench::random_image(mib << 20, 1);
  std::printf("%zu MiB, best of %d runs\n", mib, runs);
  measure("MD5", image, runs, [](const std::vector<std::uint8_t>& v) { return ovp::md5_hex(v.data(), v.size()); });
  measure("SHA-1", image, runs, [](const std::vector<std::uint8_t>& v) { return ovp::sha1_hex(v.data(), v.size()); });
  measure("CRC-32", image, runs, [](const std::vector<std::uint8_t>& v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(ovp::crc32(0, v.data(), v.size())));
    return std::string(text);
  });
}
