// The patch readers' memory on hostile patches: patches of a few bytes that
// claim the largest target (kMaxTargetSize) from an empty source, each read
// and applied through the seam in a child process of its own, whose peak
// resident size is printed beside the patch's size and the output's. A patch
// whose target CRC is wrong is there too: it fills the target before the CRC
// can be taken. VCDIFF files of many windows (10 M empty ones: 70 MB) show
// that its reader keeps nothing per window. The figures show that a reader
// holds no more than the patch, the target (and the source) whatever a patch
// claims; nothing here fails on a figure.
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
#include "formats/vcdiff/vcdiff.h"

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

// VCDIFF: the file header without a compressor or an application header.
Data vcdiff_header() { return Data{0xD6, 0xC3, 0xC4, 0x00, 0x00}; }

// VCDIFF: `count` empty windows of 7 bytes each (no copy window, no
// checksum, a delta encoding of 5 bytes: its length 0 and four zeros).
Data vcdiff_empty_windows(std::uint64_t count) {
  Data p = vcdiff_header();
  for (std::uint64_t i = 0; i < count; ++i)
    for (std::uint8_t b : {0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}) p.push_back(b);
  return p;
}

// VCDIFF's integer: base 128, most significant group first.
void put_vint(Data& out, std::uint64_t v) {
  std::uint8_t digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n > 1) out.push_back(static_cast<std::uint8_t>(0x80 | digits[--n]));
  out.push_back(digits[0]);
}

// VCDIFF: `count` windows of `size` bytes of 'x', each one RUN; the last
// window's Adler-32 wrong when `wrong_last`.
Data vcdiff_runs(std::uint64_t count, std::uint64_t size, bool wrong_last) {
  Data p = vcdiff_header();
  for (std::uint64_t i = 0; i < count; ++i) {
    Data inst = {0x00};  // RUN, its size an integer
    put_vint(inst, size);
    Data body;
    put_vint(body, size);
    for (std::uint64_t length : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{inst.size()}, std::uint64_t{0}})
      put_vint(body, length);  // Delta_Indicator, then the three section lengths
    std::uint32_t adler = 1;  // of `size` bytes of 'x', a block at a time
    const Data block(std::size_t{1} << 20, 'x');
    for (std::uint64_t left = size; left > 0;) {
      const std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
      adler = ovp::vcdiff::adler32(block.data(), n, adler);
      left -= n;
    }
    if (wrong_last && i + 1 == count) adler ^= 1;
    for (int shift : {24, 16, 8, 0}) body.push_back(static_cast<std::uint8_t>(adler >> shift));
    body.push_back('x');
    body.insert(body.end(), inst.begin(), inst.end());
    p.push_back(0x04);  // VCD_ADLER32
    put_vint(p, body.size());
    p.insert(p.end(), body.begin(), body.end());
  }
  return p;
}

struct Case {
  const char* what;
  const char* format;
  Data (*make)();  // called in the child, so that no other case's patch is counted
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
    const ovp::PatchFormat& format = *ovp::patch_format(c.format);
    const Data bytes = c.make();
    const ovp::Bytes patch{bytes.data(), bytes.size()};
    const ovp::PatchFacts facts = format.read(patch);
    Data target;
    ovp::Problem problem = facts.problem;
    if (problem.ok()) problem = format.apply(facts, patch, ovp::Bytes{}, target);
    std::printf("%-58s %9zu B  reason %2d  target %10zu B", c.what, bytes.size(),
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
      {"BPS: one byte repeated to the largest size", "BPS", [] { return bps_patch(true); }},
      {"BPS: the same, its target CRC wrong", "BPS", [] { return bps_patch(false); }},
      {"UPS: B of the largest size, no hunks", "UPS", [] { return ups_patch(true); }},
      {"UPS: the same, B's CRC wrong", "UPS", [] { return ups_patch(false); }},
      {"IPS32: one byte at the largest size's last position", "IPS32", [] { return ips32_patch(); }},
      {"IPS: a run at 0xFFFFFF of 0xFFFF bytes", "IPS", [] { return ips_patch(); }},
      {"VCDIFF: 1 M empty windows", "VCDIFF", [] { return vcdiff_empty_windows(1000000); }},
      {"VCDIFF: 10 M empty windows", "VCDIFF", [] { return vcdiff_empty_windows(10000000); }},
      {"VCDIFF: 8 windows of 64 MiB, each one RUN", "VCDIFF", [] { return vcdiff_runs(8, 64 << 20, false); }},
      {"VCDIFF: the same, the last window's Adler-32 wrong", "VCDIFF", [] { return vcdiff_runs(8, 64 << 20, true); }},
      {"VCDIFF: a window of 64 MiB + 1", "VCDIFF", [] { return vcdiff_runs(1, (64 << 20) + 1, false); }},
  };
  for (const Case& c : cases) measure(c);
  return 0;
}
