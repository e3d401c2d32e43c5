// The patch readers' memory on hostile patches: patches of a few bytes that
// claim the largest target (kMaxTargetSize) from an empty source, each read
// and applied through the seam in a child process of its own, whose peak
// resident size is printed beside the patch's size and the output's. A patch
// whose target CRC is wrong is there too: it fills the target before the CRC
// can be taken. The figures show that a reader holds no more than the target
// (and the source) whatever a patch claims; nothing here fails on a figure.
//
//   ovp_bench_reader_memory
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/crc32.h"
#include "formats/bps/writer.h"
#include "formats/patch.h"

namespace {

using Data = std::vector<std::uint8_t>;
using ovp::kMaxTargetSize;

// BPS's variable-length number, which UPS's sizes use as well.
using ovp::bps::append_number;

void put_le32(Data& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A BPS or UPS patch's signature and its first two sizes: an empty source
// and the largest target.
Data largest_from_empty(const char* signature) {
  Data p(signature, signature + 4);
  append_number(p, 0);
  append_number(p, kMaxTargetSize);
  return p;
}

// The footer of a BPS or UPS patch: the two CRCs, then the patch's own.
void put_footer(Data& patch, std::uint32_t source_crc, std::uint32_t target_crc) {
  put_le32(patch, source_crc);
  put_le32(patch, target_crc);
  put_le32(patch, ovp::crc32(0, patch.data(), patch.size()));
}

// The CRC-32 of `size` bytes of `value`, a block at a time.
std::uint32_t crc_of_run(std::uint8_t value, std::uint64_t size) {
  const Data block(std::size_t{1} << 20, value);
  std::uint32_t crc = 0;
  while (size > 0) {
    const std::size_t n = size < block.size() ? static_cast<std::size_t>(size) : block.size();
    crc = ovp::crc32(crc, block.data(), n);
    size -= n;
  }
  return crc;
}

// BPS: one literal byte, then a TargetCopy repeating it to the largest size.
Data bps_patch(bool right_crc) {
  Data p = largest_from_empty("BPS1");
  append_number(p, 0);  // no metadata
  append_number(p, 1);  // TargetRead of one byte
  p.push_back('x');
  append_number(p, (kMaxTargetSize - 2) << 2 | 3);  // TargetCopy of the rest
  append_number(p, 0);
  put_footer(p, 0, right_crc ? crc_of_run('x', kMaxTargetSize) : 0);
  return p;
}

// UPS: an empty A and a B of the largest size, all zeros, no hunks.
Data ups_patch(bool right_crc) {
  Data p = largest_from_empty("UPS1");
  put_footer(p, 0, right_crc ? crc_of_run(0, kMaxTargetSize) : 1);
  return p;
}

// IPS32: one byte at the last position of the largest size.
Data ips32_patch() {
  const std::uint64_t at = kMaxTargetSize - 1;
  Data p = {'I', 'P', 'S', '3', '2'};
  for (int i = 3; i >= 0; --i) p.push_back(static_cast<std::uint8_t>(at >> (8 * i)));
  for (char c : {'\0', '\1', 'x', 'E', 'E', 'O', 'F'}) p.push_back(static_cast<std::uint8_t>(c));
  return p;
}

// IPS: a run of 0xFFFF bytes at 0xFFFFFF, the furthest IPS reaches.
Data ips_patch() {
  Data p = {'P', 'A', 'T', 'C', 'H', 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 'x', 'E', 'O', 'F'};
  return p;
}

struct Case {
  const char* what;
  ovp::Format format;
  Data patch;
};

// Reads and applies the patch to an empty image in a child; prints its peak.
void measure(const Case& c) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (child == 0) {
    const ovp::PatchFormat& format = ovp::patch_format(c.format);
    const ovp::Bytes patch{c.patch.data(), c.patch.size()};
    const ovp::PatchFacts facts = format.read(patch);
    Data target;
    ovp::Problem problem = facts.problem;
    if (problem.ok()) problem = format.apply(facts, patch, ovp::Bytes{}, target);
    std::printf("%-58s %3zu B  reason %2d  target %10zu B", c.what, c.patch.size(),
                static_cast<int>(problem.reason), target.size());
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) < 0 || !WIFEXITED(status)) {
    std::printf("\n%s: the child did not end cleanly\n", c.what);
    return;
  }
  std::printf("  peak %7.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);  // KiB on Linux
}

}  // namespace

int main() {
  std::printf("largest target: %llu MiB; each patch applied to an empty image\n",
              static_cast<unsigned long long>(kMaxTargetSize >> 20));
  const Case cases[] = {
      {"BPS: one byte repeated to the largest size", ovp::Format::Bps, bps_patch(true)},
      {"BPS: the same, its target CRC wrong", ovp::Format::Bps, bps_patch(false)},
      {"UPS: B of the largest size, no hunks", ovp::Format::Ups, ups_patch(true)},
      {"UPS: the same, B's CRC wrong", ovp::Format::Ups, ups_patch(false)},
      {"IPS32: one byte at the largest size's last position", ovp::Format::Ips32, ips32_patch()},
      {"IPS: a run at 0xFFFFFF of 0xFFFF bytes", ovp::Format::Ips, ips_patch()},
  };
  for (const Case& c : cases) measure(c);
  return 0;
}
