// Writes the BPS patch from one file to another with the library's writer
// (formats/bps/writer.h), for the sample script and the README's BPS
// example: make_bps SOURCE TARGET PATCH [METADATA]
#include <cstdio>
#include <string>
#include <vector>

#include "formats/bps/writer.h"

namespace {

bool read(const char* path, std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::uint8_t chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool write(const char* path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: make_bps SOURCE TARGET PATCH [METADATA]\n");
    return 2;
  }
  std::vector<std::uint8_t> source, target;
  if (!read(argv[1], source) || !read(argv[2], target)) {
    std::fprintf(stderr, "make_bps: cannot read %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  const std::vector<std::uint8_t> patch = ovp::bps::write_bps(ovp::Bytes{source.data(), source.size()},
                                                              ovp::Bytes{target.data(), target.size()},
                                                              argc == 5 ? argv[4] : "");
  if (!write(argv[3], patch)) {
    std::fprintf(stderr, "make_bps: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
