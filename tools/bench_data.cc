/*
 * Makes the benchmark's images from seeded generators, so that the same seed and size give the
 * same bytes in each run, and measures what a patch touches. An image from random_image goes
 * through the make function of a Profile, which works on a copy and leaves the original as it was.
 * patch_stats then takes the bytes of a patch and the original's size, adds up the bytes written
 * into each page, and sorts the pages by those sums. File helpers that write end the process with
 * status 2 on failure.
 */
#include "tools/bench_data.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/ovp/front.h"
#include "formats/ovp/ovp_format.h"
#include "formats/ovp/reader.h"
#include "tools/whole_file.h"

namespace bench {

namespace {

// A xorshift generator: a state of zero stays zero, so the seed must not be 0. below(n) gives 0 to
// n - 1 and needs n above 0.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// A byte other than `b`.
std::uint8_t other(std::uint8_t b, Rng& r) { return static_cast<std::uint8_t>(b ^ (1 + r.below(255))); }

// Each generator is seeded inside its lambda, so a profile's result depends neither on earlier
// calls nor on the order in which profiles run.
std::vector<Profile> make_profiles() {
  return {
      {"identical", [](const Bytes& o) { return o; }},
      {"translation", [](const Bytes& o) {  // rewritten regions of 1 to 64 KiB, about 5 %
         Bytes m = o;
         Rng r{11};
         const std::size_t target = o.size() / 20;
         std::size_t changed = 0;
         while (changed < target) {
           const std::size_t len = 1024 + r.below(31 * 1024);
           // Needs an image longer than len + 64 bytes, since the subtraction is unsigned. The
           // first 64 bytes stay untouched.
           const std::size_t at = 64 + r.below(o.size() - len - 64);
           // Regions may overlap. Taking the new byte from o and not from m keeps a byte that is
           // rewritten twice different from the original.
           for (std::size_t i = at; i < at + len; ++i) m[i] = other(o[i], r);
           changed += len;
         }
         return m;
       }},
      {"code", [](const Bytes& o) {  // runs of 1 to 16 differing bytes, gaps of 1 to 40
         Bytes m = o;
         Rng r{12};
         for (std::size_t at = 64; at < o.size();) {
           const std::size_t run = 1 + r.below(16);
           for (std::size_t i = at; i < at + run && i < o.size(); ++i) m[i] = other(o[i], r);
           // The extra 1 keeps runs apart: a run of 16 at 64 changes bytes 64 to 79, and the next
           // starts at 81 at the earliest.
           at += run + 1 + r.below(40);
         }
         return m;
       }},
      {"dense", [](const Bytes& o) {
         Bytes m = o;
         for (std::size_t i = 4; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(~m[i]);
         return m;
       }},
      {"alternating", [](const Bytes& o) {
         Bytes m = o;
         for (std::size_t i = 4; i < m.size(); i += 2) m[i] = static_cast<std::uint8_t>(~m[i]);
         return m;
       }},
      {"grow", [](const Bytes& o) {  // 8 MiB of bytes that are not zero appended
         Bytes m = o;
         Rng r{13};
         m.reserve(o.size() + (8u << 20));
         for (std::size_t i = 0; i < (8u << 20); ++i) m.push_back(static_cast<std::uint8_t>(1 + r.below(255)));
         return m;
       }},
      {"shrink", [](const Bytes& o) { return Bytes(o.begin(), o.begin() + o.size() / 2); }},
  };
}

}  // namespace

// Needs a size of at least 4 for the signature. Whole 8-byte words are filled first, then one draw
// for each byte left: a size of 20 takes two words and four single draws.
Bytes random_image(std::size_t size, std::uint64_t seed) {
  Bytes b(size);
  Rng r{seed};
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t v = r.next();
    std::memcpy(&b[i], &v, 8);
  }
  for (; i < size; ++i) b[i] = static_cast<std::uint8_t>(r.next());
  const std::uint8_t sig[] = {0x80, 0x37, 0x12, 0x40};
  std::memcpy(b.data(), sig, 4);
  return b;
}

const std::vector<Profile>& profiles() {
  static const std::vector<Profile> all = make_profiles();
  return all;
}

// The pointer stays valid until the program ends, as it points into the static list, which is
// never changed once built.
const Profile* find_profile(const std::string& name) {
  for (const Profile& p : profiles())
    if (name == p.name) return &p;
  return nullptr;
}

void write_file(const std::string& path, const Bytes& b) {
  if (!tools::write_whole_file(path, b)) {
    std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

Bytes read_file(const std::string& path) { return tools::whole_file(path); }

void copy_file(const std::string& from, const std::string& to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  std::FILE* out = std::fopen(to.c_str(), "wb");
  static std::uint8_t buf[1 << 20];
  bool ok = in && out;
  for (std::size_t n; ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0;) ok = std::fwrite(buf, 1, n, out) == n;
  // fread gives 0 both at the end of the file and on an error; only ferror tells them apart.
  ok = ok && !std::ferror(in);
  if (in) std::fclose(in);
  // The output is closed even when the copy has already failed, and its result counts because
  // buffered bytes may only be written at the close.
  if (!out || std::fclose(out) != 0 || !ok) {
    std::fprintf(stderr, "bench: cannot copy %s to %s\n", from.c_str(), to.c_str());
    std::exit(2);
  }
}

void fresh_copy(const std::string& from, const std::string& to) {
  std::remove(to.c_str());
  copy_file(from, to);
}

long long file_size(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  const long long size = std::ftell(f);
  std::fclose(f);
  return size;
}

// The patch's front and records, read by the format's own reader.
PatchStats patch_stats(const Bytes& patch, long long original_size) {
  PatchStats s;
  s.bytes = static_cast<long long>(patch.size());
  // The fields below sit at fixed offsets, so a shorter patch reports its size alone and leaves
  // the rest at the defaults.
  if (patch.size() < ovp::kFixedPartSize) return s;
  s.integrity = ovp::patch_has_crc(patch.data());
  s.target_size = ovp::get_le32(&patch[ovp::kTargetSizeOffset]);
  std::vector<std::uint32_t> covered;  // bytes written into each page
  auto cover = [&](long long from, long long to) {
    to = std::min(to, s.target_size);
    for (long long at = from; at < to;) {
      // Splits the range at page borders: bytes 4000 to 9000 add 96 to page 0, 4096 to page 1 and
      // 808 to page 2.
      const long long page = at / kPageSize, end = std::min(to, (page + 1) * kPageSize);
      if (covered.size() <= static_cast<std::size_t>(page)) covered.resize(static_cast<std::size_t>(page) + 1);
      covered[static_cast<std::size_t>(page)] += static_cast<std::uint32_t>(end - at);
      at = end;
    }
  };
  ovp::PatchReader reader;
  reader.open(patch.data(), patch.size());
  // The fixed part has to be consumed first, so that the walk starts at the first record.
  reader.take(reader.position() + ovp::kFixedPartSize);
  ovp::for_each_record(reader, [&](const ovp::DecodedRecord& r, std::int64_t) {
    if (r.kind == ovp::RecordKind::Data)
      cover(r.data.offset, static_cast<long long>(r.data.offset) + r.data.length);
    else
      cover(r.fill.offset, static_cast<long long>(r.fill.offset) + r.fill.repeat_count);
    ++s.records;
  });
  for (std::size_t page = 0; page < covered.size(); ++page) {
    if (covered[page] == 0) continue;
    ++s.pages_written;
    const long long start = static_cast<long long>(page) * kPageSize;
    // The last page may be short: with a target of 10000 bytes, page 2 is whole at 1808 bytes.
    const long long whole = std::min(kPageSize, s.target_size - start);
    if (start < original_size && covered[page] < whole) ++s.pages_to_read;
    // A page is placed by its first byte. With an original of 5000 bytes, page 1 starts at 4096
    // and counts as inside, while page 2 starts at 8192 and counts as grown.
    if (start >= original_size) ++s.pages_grown;
  }
  return s;
}

}  // namespace bench
