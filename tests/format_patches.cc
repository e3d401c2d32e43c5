// Patches of the other formats, made in the tests (format_patches.h).
#include "tests/format_patches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/minimal_decoders.h"
#include "tests/patch_bytes.h"

namespace ovp::test {

// The installed xdelta3, found on PATH (Debian's package, installed by .ci/run).
std::string xdelta3_path() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/xdelta3";
    if (std::filesystem::exists(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

// UPS by its definition: the sizes, hunks of XOR bytes (a skip, the bytes, a
// 00 that stands for one position), the two CRC-32s and the patch's own.
Bytes ups_patch(const Bytes& a, const Bytes& b) {
  PatchBytes p;
  put_text(p, "UPS1");
  put_number(p, a.size());
  put_number(p, b.size());
  const std::size_t span = std::max(a.size(), b.size());
  auto x = [&](std::size_t i) {
    return static_cast<std::uint8_t>((i < a.size() ? a[i] : 0) ^ (i < b.size() ? b[i] : 0));
  };
  std::size_t pointer = 0;
  for (std::size_t i = 0; i < span; ++i) {
    if (x(i) == 0) continue;
    put_number(p, i - pointer);
    for (; i < span && x(i) != 0; ++i) p.push_back(x(i));
    p.push_back(0);
    pointer = i + 1;
  }
  put_le32(p, minimal::crc32_bits(a.data(), a.size()));
  put_le32(p, minimal::crc32_bits(b.data(), b.size()));
  seal(p);
  return p;
}

// IPS (or IPS32) by its definition: one record of the bytes that differ in
// `a` (big-endian offset, 2-byte length, the bytes), one run, the footer.
Bytes ips_patch(bool wide) {
  Bytes p;
  put_text(p, wide ? "IPS32" : "PATCH");
  auto offset = [&](std::uint32_t at) {
    if (wide) p.push_back(static_cast<std::uint8_t>(at >> 24));
    p.insert(p.end(), {static_cast<std::uint8_t>(at >> 16), static_cast<std::uint8_t>(at >> 8),
                       static_cast<std::uint8_t>(at)});
  };
  offset(0x200);
  p.insert(p.end(), {0x00, 0x10});
  for (std::size_t i = 0; i < 16; ++i) p.push_back(static_cast<std::uint8_t>(0xA0 + i));
  offset(0x300);  // a run: eight bytes of 0x5A
  p.insert(p.end(), {0x00, 0x00, 0x00, 0x08, 0x5A});
  put_text(p, wide ? "EEOF" : "EOF");
  return p;
}
Bytes ips_applied(const Bytes& image) {
  Bytes out = image;
  for (std::size_t i = 0; i < 16; ++i) out[0x200 + i] = static_cast<std::uint8_t>(0xA0 + i);
  for (std::size_t i = 0; i < 8; ++i) out[0x300 + i] = 0x5A;
  return out;
}

// The xdelta patch from `source` to `target`, by xdelta3 with `options`.
Bytes vcdiff_patch(const Bytes& source, const Bytes& target, std::vector<std::string> options) {
  static const std::string program = xdelta3_path();
  EXPECT_FALSE(program.empty()) << "xdelta3 is not on PATH (Debian package xdelta3, installed by .ci/run)";
  TempDir dir;
  write_file(dir.path("source"), source);
  write_file(dir.path("target"), target);
  std::vector<std::string> args = {"-e", "-f"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-s", "source", "target", "patch"});
  const Outcome made = run_process(program, args, dir.root());
  EXPECT_EQ(made.status, 0) << made.err;
  return made.status == 0 ? read_file(dir.path("patch")) : Bytes{};
}

}  // namespace ovp::test
