// This machine's floors, measured in the benchmark's own process (but for
// starting a process) with
// page-aligned 64 KiB buffers (a buffer off page alignment can make the
// kernel's copies several times slower): the rates at which any program can
// read from the page cache, rewrite a file in place, write a new file,
// compare bytes in cache, walk a record chain, and take the CRC-32.
#ifndef OVP_TOOLS_BENCH_FLOORS_H_
#define OVP_TOOLS_BENCH_FLOORS_H_

#include <string>
#include <vector>

namespace bench {

struct CrcRate {
  const char* path;  // as ovp::crc32_paths() names it
  double bytes_per_second;
};

struct Floors {
  double read = 0;      // bytes a second: read() of a cached file
  double pwrite = 0;    // bytes a second: pwrite() over a cached file, in place
  double new_file = 0;  // bytes a second: write() of a new file (256 KiB calls), then rename
  double truncate = 0;  // bytes a second: ftruncate() cutting cached bytes off a file
  double memcmp = 0;    // bytes of one side a second: memcmp of two 64 KiB buffers in cache
  double chain = 0;     // seconds a record: walking a chain of one-byte records in cache
  double start = 0;     // seconds: starting and ending a process that does nothing (true)
  std::vector<CrcRate> crc;  // each path this processor runs, fastest first, 64 KiB calls

  double crc_rate() const { return crc.front().bytes_per_second; }  // what ovp::crc32 takes
};

// Measures every floor: the median of several passes over `size` bytes. The
// read rate is taken on `cached_file`, which must hold at least `size` bytes
// and be in the page cache; scratch files go in `work` and are removed.
Floors measure_floors(const std::string& work, const std::string& cached_file, std::size_t size);

// Each floor at the faster of two measurements.
Floors faster_of(const Floors& a, const Floors& b);

}  // namespace bench

#endif  // OVP_TOOLS_BENCH_FLOORS_H_
