// The difference scanner. The result is defined by 255-byte windows over the
// modified image: within each window, every maximal run of positions where the
// modified byte differs from the original byte (zero beyond the original's end)
// is one DataRecord. The bytes come from the disk in large reads whose size is
// a multiple of the window, so that no window straddles two reads.
#include "creator/scan.h"

#include <cstring>

#include "common/platform.h"
#include "creator/creator.h"
#include "format/ovp_format.h"

namespace ovp::creator {

namespace {

constexpr std::size_t kScanReadSize = ScanBlock * 256;  // 65,280 bytes per input and read

std::uint8_t original_window[kScanReadSize];
std::uint8_t modified_window[kScanReadSize];

// Reads up to `size` bytes; fewer only at the end of the file (or on an error).
std::size_t read_full(std::FILE* stream, std::uint8_t* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const std::size_t n = std::fread(out + got, 1, size - got, stream);
    if (n == 0) break;
    got += n;
  }
  return got;
}

// One window: the state machine, byte by byte.
void scan_window(const std::uint8_t* original, const std::uint8_t* modified, std::size_t n,
                 std::int64_t position) {
  ScanState state = ScanState::Matching;
  std::size_t run_start = 0;
  std::size_t run_length = 0;
  std::size_t j = 0;
  while (j < n) {
    switch (state) {
      case ScanState::Matching:
        if (original[j] != modified[j]) {
          run_start = j;
          run_length = 1;
          changes_found = true;
          state = ScanState::InRun;
        }
        ++j;
        break;
      case ScanState::InRun:
        if (original[j] == modified[j]) {
          state = ScanState::RunEnded;
        } else {
          ++run_length;
          ++j;
        }
        break;
      case ScanState::RunEnded:
        write_data_record(static_cast<std::int32_t>(position + run_start), run_length,
                          modified + run_start);
        state = ScanState::Matching;
        break;
    }
  }
  // A run that reaches the window's last byte.
  if (state == ScanState::InRun)
    write_data_record(static_cast<std::int32_t>(position + run_start), run_length,
                      modified + run_start);
}

}  // namespace

void write_data_record(std::int32_t offset, std::size_t length, const std::uint8_t* data) {
  std::uint8_t head[kDataRecordHeaderSize];
  put_le32(head, offset);
  head[kOffsetSize] = static_cast<std::uint8_t>(length);
  output_write(head, sizeof head);
  output_write(data, length);
}

void scan_windows(const std::uint8_t* original, const std::uint8_t* modified, std::size_t size,
                  std::int64_t position, bool skip_equal) {
  if (skip_equal && std::memcmp(original, modified, size) == 0) return;
  for (std::size_t start = 0; start < size; start += ScanBlock) {
    const std::size_t n = size - start < ScanBlock ? size - start : ScanBlock;
    if (skip_equal && std::memcmp(original + start, modified + start, n) == 0) continue;
    scan_window(original + start, modified + start, n, position + static_cast<std::int64_t>(start));
  }
}

void scan_differences() {
  // Both inputs from their first bytes.
  seek_to(original_stream, 0);
  seek_to(modified_stream, 0);
  std::int64_t position = 0;

  // The modified image sets the windows; it ends the scan when it ends.
  while (position < kMaxImageSize) {
    const std::size_t n_mod = read_full(modified_stream, modified_window, kScanReadSize);
    if (n_mod == 0) break;
    const std::size_t n_orig = read_full(original_stream, original_window, kScanReadSize);
    // Past the original's end the modified bytes are compared with zeros.
    if (n_orig < n_mod) std::memset(original_window + n_orig, 0, n_mod - n_orig);
    scan_windows(original_window, modified_window, n_mod, position, true);
    position += static_cast<std::int64_t>(n_mod);
  }
}

}  // namespace ovp::creator
