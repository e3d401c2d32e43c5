// PPF: the input is a patch, held against the team's 64 KiB original (byte
// i = i mod 256) and against the same with AA BB CC at 0x10, which the
// vectors make of it. The seam's read, fits and apply are held to
// each other (fits and apply say the same, a refused apply keeps no byte)
// and to a plain decoder written here from the format's description, on
// whether the patch applies and the bytes it gives.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/patch.h"

namespace {

using Data = std::vector<std::uint8_t>;

std::uint64_t le(const Data& d, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{d[at + i]} << (8 * i);
  return v;
}
bool text_at(const Data& d, std::size_t at, const char* s) {
  const std::size_t n = std::strlen(s);
  return at + n <= d.size() && std::memcmp(d.data() + at, s, n) == 0;
}

// The plain decoder: true and `out` when the patch applies to `image`.
bool plain(const Data& p, const Data& image, Data& out) {
  if (p.size() < 6) return false;
  int v = text_at(p, 0, "PPF10") ? 1 : text_at(p, 0, "PPF20") ? 2 : text_at(p, 0, "PPF30") ? 3 : 0;
  if (v == 0 || p[5] != v - 1) return false;
  std::size_t header = v == 1 ? 56 : 1084;
  bool block = v == 2, undo = false;
  std::size_t block_at = 0x9320;
  if (v == 3) {
    if (p.size() < 60 || p[56] > 1 || p[57] > 1 || p[58] > 1) return false;
    block = p[57] == 1;
    undo = p[58] == 1;
    if (p[56] == 1) block_at = 0x80A0;
    if (!block) header = 60;
  }
  if (p.size() < header) return false;
  if (v == 2 && le(p, 56, 4) != image.size()) return false;
  // The records' end: the FILE_ID.DIZ block's start.
  std::size_t end = p.size();
  if (v > 1) {
    const std::size_t w = v == 2 ? 4 : 2, other = v == 2 ? 2 : 4;
    if (p.size() >= header + 16 + w && text_at(p, p.size() - w - 16, "@END_FILE_ID.DIZ")) {
      const std::uint64_t n = le(p, p.size() - w, w);
      if (v == 3 && n > 3072) return false;
      if (n + 34 + w + header > p.size()) return false;
      end = p.size() - w - 16 - n - 18;
      if (!text_at(p, end, "@BEGIN_FILE_ID.DIZ")) return false;
    } else if (p.size() >= header + 16 + other && text_at(p, p.size() - other - 16, "@END_FILE_ID.DIZ")) {
      return false;
    }
  }
  // Every record, whole and inside the image.
  struct Rec {
    std::size_t offset, size, data;  // data: where the new bytes are; 0 for a fill
    std::uint8_t value;
  };
  std::vector<Rec> recs;
  const std::size_t osize = v == 3 ? 8 : 4;
  for (std::size_t pos = header; pos < end;) {
    if (end - pos < osize + 1) return false;
    const std::uint64_t offset = le(p, pos, osize);
    const std::size_t count = p[pos + osize];
    pos += osize + 1;
    Rec r{0, count, pos, 0};
    if (count == 0) {
      if (v != 1 || end - pos < 2 || p[pos + 1] == 0) return false;
      r = Rec{0, p[pos + 1], 0, p[pos]};
      pos += 2;
    } else {
      if (end - pos < count * (undo ? 2 : 1)) return false;
      pos += count * (undo ? 2 : 1);
    }
    if (offset > image.size() || r.size > image.size() - offset) return false;
    r.offset = static_cast<std::size_t>(offset);
    recs.push_back(r);
  }
  // Already there: every record's bytes stand in the image.
  bool holds = !recs.empty();
  for (const Rec& r : recs)
    for (std::size_t i = 0; i < r.size; ++i)
      if (image[r.offset + i] != (r.data ? p[r.data + i] : r.value)) holds = false;
  if (block) {
    if (image.size() < block_at + 1024 || std::memcmp(image.data() + block_at, p.data() + 60, 1024) != 0) return false;
  }
  if (holds && !undo) return false;
  out = image;
  for (const Rec& r : recs) {
    for (std::size_t i = 0; i < r.size; ++i) {
      if (undo && out[r.offset + i] != p[r.data + r.size + i]) return false;
      out[r.offset + i] = r.data ? p[r.data + i] : r.value;
    }
  }
  return true;
}

[[noreturn]] void fail(const char* what, int a, int b) {
  std::fprintf(stderr, "%s (%d, %d)\n", what, a, b);
  std::abort();
}

// One image.
void check(const Data& patch, const Data& image) {
  using namespace ovp;
  const PatchFormat& f = *patch_format("PPF");
  const Bytes p{patch.data(), patch.size()}, i{image.data(), image.size()};
  if (!f.bid(Bytes{patch.data(), patch.size() < kBidSize ? patch.size() : kBidSize}) && patch.size() >= 5 &&
      f.read(p).problem.ok())
    fail("read takes what bid refuses", 0, 0);
  const PatchFacts facts = f.read(p);
  Data out;
  const Problem applied = f.apply(facts, p, i, out);
  if (!facts.problem.ok() && applied.reason != facts.problem.reason)
    fail("apply and read disagree", static_cast<int>(applied.reason), static_cast<int>(facts.problem.reason));
  if (facts.problem.ok()) {
    const Problem fit = f.fits(facts, p, i);
    if (fit.reason != applied.reason) fail("fits and apply disagree", static_cast<int>(fit.reason),
                                           static_cast<int>(applied.reason));
  }
  if (!applied.ok() && !out.empty()) fail("a refused apply kept bytes", static_cast<int>(applied.reason), 0);
  Data expected;
  const bool ok = plain(patch, image, expected);
  if (ok != applied.ok()) fail("the plain decoder disagrees", ok, static_cast<int>(applied.reason));
  if (ok && out != expected) fail("the bytes differ from the plain decoder's", 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Data patch(data, data + size);
  Data image(65536);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
  check(patch, image);
  image[0x10] = 0xAA, image[0x11] = 0xBB, image[0x12] = 0xCC;
  check(patch, image);
  return 0;
}
