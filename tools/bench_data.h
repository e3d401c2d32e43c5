// The programs' benchmark's data: whole files in and out, and what a patch
// holds (records and the image pages they touch), from which the floors of
// both programs follow. Its images and profiles come from bench_images.h.
#ifndef OVP_TOOLS_BENCH_DATA_H_
#define OVP_TOOLS_BENCH_DATA_H_

#include <cstdint>
#include <string>

#include "tools/bench_images.h"

namespace bench {

// Whole files; a failure to write ends the benchmark. read_file gives what it
// could read (nothing for a missing file).
void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
void copy_file(const std::string& from, const std::string& to);
// A copy under a name first removed: a file cut to nothing and written again
// is flushed to disk when it is closed (ext4 does so to spare a replaced
// file's data), and a run on it would meet that write-back.
void fresh_copy(const std::string& from, const std::string& to);
long long file_size(const std::string& path);  // -1 when it is missing

// What a patch asks of a reader, counted in the 4 KiB pages of the image.
struct PatchStats {
  long long bytes = 0;
  long long records = 0;
  bool integrity = false;  // the CRC field is filled in (marker 0x01, CRC not zero)
  long long target_size = 0;
  long long pages_written = 0;  // pages that records put bytes in, within the target size
  long long pages_to_read = 0;  // of those, the ones inside the original image that the
                                // records do not wholly cover, whose other bytes must be read
  long long pages_grown = 0;    // of those, the ones past the original image's end
};
inline constexpr long long kPageSize = 4096;
PatchStats patch_stats(const Bytes& patch, long long original_size);

}  // namespace bench

#endif  // OVP_TOOLS_BENCH_DATA_H_
