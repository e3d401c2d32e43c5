/*
 * Moves whole files in and out for the benchmark, and works out from a patch how many image pages
 * applying it touches. A failed write or copy prints a message and exits with status 2, so callers
 * get no error to check. patch_stats takes the header fields first, then adds up per page the
 * bytes that records write, and last sorts the pages against the original's size.
 */
#include "tools/bench_data.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "formats/ovp/front.h"
#include "formats/ovp/ovp_format.h"
#include "formats/ovp/reader.h"
#include "tools/whole_file.h"

namespace bench {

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
  // Static, which keeps the 1 MiB off the stack; calls share it and must not overlap.
  static std::uint8_t buf[1 << 20];
  bool ok = in && out;
  for (std::size_t n; ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0;) ok = std::fwrite(buf, 1, n, out) == n;
  ok = ok && !std::ferror(in);
  if (in) std::fclose(in);
  // Buffered bytes can still fail to reach the file at close, so the result of the close counts as
  // part of the copy.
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
  if (patch.size() < ovp::kFixedPartSize) return s;
  s.integrity = ovp::patch_has_crc(patch.data());
  s.target_size = ovp::get_le32(&patch[ovp::kTargetSizeOffset]);
  std::vector<std::uint32_t> covered;  // bytes written into each page
  auto cover = [&](long long from, long long to) {
    to = std::min(to, s.target_size);
    // Splits the range at page borders: 4000 to 5000 adds 96 bytes to page 0 and 904 to page 1.
    for (long long at = from; at < to;) {
      const long long page = at / kPageSize, end = std::min(to, (page + 1) * kPageSize);
      if (covered.size() <= static_cast<std::size_t>(page)) covered.resize(static_cast<std::size_t>(page) + 1);
      covered[static_cast<std::size_t>(page)] += static_cast<std::uint32_t>(end - at);
      at = end;
    }
  };
  ovp::PatchReader reader;
  reader.open(patch.data(), patch.size());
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
    // The last page counts as shorter when the target ends inside it: for 10000 bytes, page 2
    // starts at 8192 and 1808 bytes cover it.
    const long long whole = std::min(kPageSize, s.target_size - start);
    if (start < original_size && covered[page] < whole) ++s.pages_to_read;
    if (start >= original_size) ++s.pages_grown;
  }
  return s;
}

}  // namespace bench
