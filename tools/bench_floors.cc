/*
 * Times bare system calls and memory loops to find how fast this machine can do the steps a
 * patching program is built from. measure_floors runs the tests one after another, and nearly all
 * take their time from median_seconds, which keeps preparation outside the clock. Results are
 * bytes per second, except for the record chain and the process start, which are seconds. The
 * tests share two static buffers, so one that depends on their contents fills them itself before
 * timing, and two tests must not run at once.
 */
#include "tools/bench_floors.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "common/crc32_paths.h"
#include "tools/bench_run.h"

namespace bench {

namespace {

constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kNewFileBlock = 256 * 1024;
constexpr int kPasses = 7;

// Sized for the largest block that write_all is given; a larger block there needs a larger buffer
// here.
alignas(4096) std::uint8_t buffer_a[kNewFileBlock];
alignas(4096) std::uint8_t buffer_b[kBlock];

volatile std::uint64_t sink;  // keeps results the compiler would otherwise drop

// The median time of `passes` runs of `pass`; `prepare` runs before each,
// outside the clock.
double median_seconds(const std::function<void()>& pass, const std::function<void()>& prepare = {},
                      int passes = kPasses) {
  std::vector<double> s;
  for (int i = 0; i < passes; ++i) {
    if (prepare) prepare();
    const auto start = Clock::now();
    pass();
    s.push_back(seconds_since(start));
  }
  return median(s);
}

[[noreturn]] void fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "bench: %s %s\n", what, path.c_str());
  std::exit(2);
}

// The file must hold at least size bytes. Each pass opens it again to start from offset 0, so the
// open and close are part of the time.
double read_rate(const std::string& path, std::size_t size) {
  const double s = median_seconds([&] {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) fail("cannot open", path);
    std::size_t total = 0;
    // A read of 0 or an error ends the loop too; the check of total after it catches both.
    for (ssize_t n; total < size && (n = ::read(fd, buffer_a, kBlock)) > 0;) total += static_cast<std::size_t>(n);
    ::close(fd);
    if (total < size) fail("short read of", path);
  });
  return static_cast<double>(size) / s;
}

// Writes from the descriptor's current position. The last block is cut to fit: 150 KiB in 64 KiB
// blocks goes out as 64, 64 and 22.
void write_all(int fd, std::size_t size, std::size_t block, const std::string& path) {
  for (std::size_t at = 0; at < size; at += block)
    if (::write(fd, buffer_a, std::min(block, size - at)) < 0) fail("cannot write", path);
}

double pwrite_rate(const std::string& path, std::size_t size) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("cannot create", path);
  // Fills the file before the clock starts, so that the timed passes overwrite bytes already there
  // and do not extend the file.
  write_all(fd, size, kBlock, path);
  const double s = median_seconds([&] {
    for (std::size_t at = 0; at < size; at += kBlock)
      if (::pwrite(fd, buffer_a, std::min(kBlock, size - at), static_cast<off_t>(at)) < 0)
        fail("cannot write", path);
  });
  ::close(fd);
  std::remove(path.c_str());
  return static_cast<double>(size) / s;
}

double new_file_rate(const std::string& work, std::size_t size) {
  const std::string temp = work + "/floor-new.tmp", final_name = work + "/floor-new";
  const double s = median_seconds(
      [&] {
        // O_EXCL fails if the name exists. The rename at the end of each pass frees it for the
        // next one, and the preparation removes the final name so that the rename replaces
        // nothing.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) fail("cannot create", temp);
        write_all(fd, size, kNewFileBlock, temp);
        if (::close(fd) != 0 || std::rename(temp.c_str(), final_name.c_str()) != 0) fail("cannot write", temp);
      },
      [&] { std::remove(final_name.c_str()); });
  std::remove(final_name.c_str());
  return static_cast<double>(size) / s;
}

double truncate_rate(const std::string& path, std::size_t size) {
  int fd = -1;
  // Only the cut to nothing is timed. The preparation closes the descriptor of the pass before,
  // then opens and refills the file, and leaves the new descriptor in fd, which both lambdas
  // share.
  const double s = median_seconds([&] { ::ftruncate(fd, 0); },
                                  [&] {
                                    if (fd >= 0) ::close(fd);
                                    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
                                    if (fd < 0) fail("cannot create", path);
                                    write_all(fd, size, kBlock, path);
                                  });
  ::close(fd);
  std::remove(path.c_str());
  return static_cast<double>(size) / s;
}

double memcmp_rate(std::size_t size) {
  std::memset(buffer_a, 0x5A, kBlock);
  std::memset(buffer_b, 0x5A, kBlock);
  buffer_b[kBlock - 1] = 0;  // they differ only at the last byte
  // The pointer itself is volatile, so the compiler has to make each call and cannot work out the
  // result beforehand.
  int (*volatile compare)(const void*, const void*, std::size_t) = std::memcmp;
  const double s = median_seconds([&] {
    std::uint64_t r = 0;
    // Each step compares a whole block, so the rate is exact when size is a multiple of 64 KiB.
    for (std::size_t at = 0; at < size; at += kBlock) r += static_cast<std::uint64_t>(compare(buffer_a, buffer_b, kBlock));
    sink = r;
  });
  return static_cast<double>(size) / s;
}

// A chain of one-byte data records (6 bytes each) filling a 64 KiB buffer,
// walked as a reader must: each record's place follows from the one before.
double chain_seconds_per_record(std::size_t size) {
  std::size_t records = 0;
  // Fits 10922 records, 65532 bytes, in the block; the last 4 bytes stay outside the chain.
  for (std::size_t at = 0; at + 6 <= kBlock; at += 6, ++records) {
    const std::uint32_t offset = static_cast<std::uint32_t>(at * 2);
    std::memcpy(buffer_b + at, &offset, 4);
    buffer_b[at + 4] = 1;
    buffer_b[at + 5] = static_cast<std::uint8_t>(at);
  }
  const std::size_t chain_bytes = records * 6;
  // At least one walk, so that a size below one block does not lead to a division by zero.
  const std::size_t walks = std::max<std::size_t>(1, size / kBlock);
  const double s = median_seconds([&] {
    std::uint64_t r = 0;
    for (std::size_t w = 0; w < walks; ++w) {
      const std::uint8_t* p = buffer_b;
      const std::uint8_t* const end = buffer_b + chain_bytes;
      // Five bytes must remain, the offset and the length, before either is read.
      while (p + 5 <= end) {
        std::uint32_t offset;
        std::memcpy(&offset, p, 4);
        r += offset;
        // The step comes from the byte just loaded, so a record cannot be found before the last
        // one is read. Here the length is 1 and the step 6; the branch for 0 is tested but not
        // taken.
        p += p[4] != 0 ? 5 + p[4] : 7;
      }
    }
    sink = r;
  });
  return s / static_cast<double>(walks * records);
}

// Every CRC path in turn, a pass each in a round, so that a machine getting
// busier slows all of them alike.
std::vector<CrcRate> crc_rates(std::size_t size) {
  for (std::size_t i = 0; i < kBlock; ++i) buffer_b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const std::vector<ovp::Crc32Path> paths = ovp::crc32_paths();
  std::vector<std::vector<double>> seconds(paths.size());
  for (int pass = 0; pass < 2 * kPasses + 1; ++pass)
    for (std::size_t i = 0; i < paths.size(); ++i)
      seconds[i].push_back(median_seconds(
          [&] {
            std::uint32_t c = 0;
            // Each call continues from the checksum of the block before, which chains the calls as
            // in one long run over the data.
            for (std::size_t at = 0; at < size; at += kBlock) c = paths[i].crc32(c, buffer_b, kBlock);
            sink = c;
          },
          {}, 1));
  std::vector<CrcRate> rates;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::sort(seconds[i].begin(), seconds[i].end());
    // The 15 rounds give an odd count, so index 7 of the sorted times is the true median.
    rates.push_back({paths[i].name, static_cast<double>(size) / seconds[i][seconds[i].size() / 2]});
  }
  return rates;
}

}  // namespace

Floors measure_floors(const std::string& work, const std::string& cached_file, std::size_t size) {
  Floors f;
  f.read = read_rate(cached_file, size);
  f.pwrite = pwrite_rate(work + "/floor-pwrite", size);
  f.new_file = new_file_rate(work, size);
  f.truncate = truncate_rate(work + "/floor-truncate", size);
  f.memcmp = memcmp_rate(size);
  f.chain = chain_seconds_per_record(size);
  std::vector<Job> start(1, Job{{"true"}, {}, 2 * kPasses + 1});
  // The true command does nothing, so its time is that of starting and ending a process.
  f.start = run_rounds(start)[0].seconds;
  f.crc = crc_rates(size);
  return f;
}

// Takes the better figure of each pair: the larger for rates, the smaller for chain and start,
// which are times.
Floors faster_of(const Floors& a, const Floors& b) {
  Floors f = a;
  f.read = std::max(a.read, b.read);
  f.pwrite = std::max(a.pwrite, b.pwrite);
  f.new_file = std::max(a.new_file, b.new_file);
  f.truncate = std::max(a.truncate, b.truncate);
  f.memcmp = std::max(a.memcmp, b.memcmp);
  f.chain = std::min(a.chain, b.chain);
  f.start = std::min(a.start, b.start);
  // CRC paths are paired by index, so both lists must come in the same order. Entries that b lacks
  // keep the figures of a.
  for (std::size_t i = 0; i < f.crc.size() && i < b.crc.size(); ++i)
    f.crc[i].bytes_per_second = std::max(a.crc[i].bytes_per_second, b.crc[i].bytes_per_second);
  return f;
}

}  // namespace bench
