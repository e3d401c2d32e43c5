// Writes a small sample pair of cartridge images for the README's first
// command: an original and a modified copy with a translated text, a few
// changed code bytes and 4 KiB of new data at its end.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/whole_file.h"

namespace {

constexpr std::size_t kSampleSize = 1 << 20;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_sample ORIGINAL MODIFIED\n");
    return 2;
  }
  std::vector<std::uint8_t> original(kSampleSize);
  std::uint32_t x = 20260709;
  for (auto& b : original) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  const std::uint8_t header[] = {0x80, 0x37, 0x12, 0x40};
  std::memcpy(original.data(), header, 4);
  const std::uint8_t checksum[] = {0x5A, 0x1D, 0x3C, 0x27, 0x8E, 0x41, 0x90, 0x0B};
  std::memcpy(&original[0x10], checksum, 8);
  std::memcpy(&original[0x20], "SAMPLE CARTRIDGE    ", 20);
  std::memcpy(&original[0x3C], "SPE", 3);
  const char text[] = "PRESS START TO BEGIN YOUR QUEST";
  std::memcpy(&original[0x40000], text, sizeof text);

  std::vector<std::uint8_t> modified = original;
  const char translated[] = "APPUYEZ SUR START POUR JOUER!!";
  std::memcpy(&modified[0x40000], translated, sizeof translated);
  for (std::size_t at : {0x1234u, 0x1238u, 0x80000u, 0xFFFF0u}) modified[at] ^= 0x24;
  for (std::size_t i = 0; i < 4096; ++i) modified.push_back(static_cast<std::uint8_t>(i * 7));

  if (!tools::write_whole_file(argv[1], original) || !tools::write_whole_file(argv[2], modified)) {
    std::fprintf(stderr, "make_sample: cannot write the images\n");
    return 1;
  }
  return 0;
}
