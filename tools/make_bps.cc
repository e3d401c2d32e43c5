// Writes the BPS patch from one file to another with the library's writer
// (formats/bps/writer.h), for the sample script and the README's BPS
// example: make_bps SOURCE TARGET PATCH [METADATA]
#include <cstdio>
#include <string>
#include <vector>

#include "formats/bps/writer.h"
#include "tools/whole_file.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: make_bps SOURCE TARGET PATCH [METADATA]\n");
    return 2;
  }
  std::vector<std::uint8_t> source, target;
  if (!tools::read_whole_file(argv[1], source) || !tools::read_whole_file(argv[2], target)) {
    std::fprintf(stderr, "make_bps: cannot read %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  const std::vector<std::uint8_t> patch = ovp::bps::write_bps(ovp::Bytes{source.data(), source.size()},
                                                              ovp::Bytes{target.data(), target.size()},
                                                              argc == 5 ? argv[4] : "");
  if (!tools::write_whole_file(argv[3], patch)) {
    std::fprintf(stderr, "make_bps: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
