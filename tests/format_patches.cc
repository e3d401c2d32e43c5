// Patches of the other formats, made in the tests (format_patches.h).
#include "tests/format_patches.h"

#include <gtest/gtest.h>

#include "tests/patch_bytes.h"

namespace ovp::test {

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

// The xdelta patch from `source` to `target`, by xdelta3 with `options`
// (for tests that begin with OVP_NEED_XDELTA3()).
Bytes vcdiff_patch(const Bytes& source, const Bytes& target, std::vector<std::string> options) {
  const std::string program = xdelta3_path();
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
