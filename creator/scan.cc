// The difference scanner. The result is defined by 255-byte windows over the
// modified image: within each window, every maximal run of positions where the
// modified byte differs from the original byte (zero beyond the original's end)
// is one DataRecord. The bytes come from the disk in large reads whose size is
// a multiple of the window, so that no window straddles two reads; a read
// that fails is never taken for the end of a file.
#include "creator/scan.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define OVP_SSE2 1
#endif
#if defined(_MSC_VER)
#include <intrin.h>
#endif

#include "common/platform.h"
#include "creator/creator.h"
#include "creator/messages.h"
#include "format/ovp_format.h"

namespace ovp::creator {

namespace {

// 65,280 bytes per input and read, into page-aligned memory: every read then
// starts a multiple of 256 bytes off its page, which the kernel's copy takes at
// full speed (1 to 31 bytes off would be several times slower).
constexpr std::size_t kScanReadSize = ScanBlock * 256;

alignas(4096) std::uint8_t original_window[kScanReadSize];
alignas(4096) std::uint8_t modified_window[kScanReadSize];

// Reads up to `size` bytes; fewer only at the end of the file. A read that
// fails ends the run.
std::size_t read_block(std::FILE* stream, std::uint8_t* out, std::size_t size) {
  const std::int64_t got = read_up_to(stream, out, size);
  if (got < 0) fail(msg::kReadFailed);
  return static_cast<std::size_t>(got);
}

// One window, the plain way: the state machine, byte by byte.
void walk_window(const std::uint8_t* original, const std::uint8_t* modified, std::size_t n,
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

// The fast way: a window's differing positions as a 256-bit mask (bit 255 and
// bits from n on are 0), then runs found by bit scans.
struct WindowMask {
  std::uint64_t bits[4];
};

#if defined(OVP_SSE2)
// Bit i set where a[i] and b[i] differ, for the 16 bytes from a and b.
inline std::uint64_t differ16(const std::uint8_t* a, const std::uint8_t* b) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  return ~static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
}
#endif

WindowMask difference_mask(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  WindowMask m = {{0, 0, 0, 0}};
#if defined(OVP_SSE2)
  if (n == ScanBlock) {
    // A whole window: fifteen blocks of 16, then the last 15 bytes from a
    // block that starts one byte back, so that nothing past the window is
    // read. Every word is put together in a register.
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t* x = a + 64 * k;
      const std::uint8_t* y = b + 64 * k;
      const std::uint64_t top = k < 3 ? differ16(x + 48, y + 48) : differ16(x + 47, y + 47) >> 1;
      m.bits[k] = differ16(x, y) | differ16(x + 16, y + 16) << 16 | differ16(x + 32, y + 32) << 32 | top << 48;
    }
    return m;
  }
#endif
  std::size_t i = 0;
#if defined(OVP_SSE2)
  for (; i + 16 <= n; i += 16) m.bits[i / 64] |= differ16(a + i, b + i) << (i % 64);
#endif
  for (; i < n; ++i)
    if (a[i] != b[i]) m.bits[i / 64] |= std::uint64_t{1} << (i % 64);
  return m;
}

std::size_t lowest_bit(std::uint64_t x) {
#if defined(__GNUC__)
  return static_cast<std::size_t>(__builtin_ctzll(x));
#elif defined(_MSC_VER) && defined(_M_X64)
  unsigned long i;
  _BitScanForward64(&i, x);
  return i;
#else
  std::size_t i = 0;
  while ((x & 1) == 0) x >>= 1, ++i;
  return i;
#endif
}

// The most one window can give: 128 runs of one byte, each behind its head.
constexpr std::size_t kWindowRecordsMax = ScanBlock + 128 * kDataRecordHeaderSize;
constexpr std::size_t kCopySlack = 16;
static_assert(kWindowRecordsMax + kCopySlack <= kOutputReserveMax);

// Eight bytes little-endian at `out`: one store where the host is
// little-endian, byte by byte elsewhere.
inline void put_le64(std::uint8_t* out, std::uint64_t v) {
#if (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) || defined(_MSC_VER)
  std::memcpy(out, &v, sizeof v);
#else
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
#endif
}

// True when no two set bits of the mask are neighbours, within a word or
// across words: then every run is one byte long.
inline bool only_single_bytes(const WindowMask& m) {
  const std::uint64_t* b = m.bits;
  return ((b[0] & b[0] << 1) | (b[1] & (b[1] << 1 | b[0] >> 63)) |
          (b[2] & (b[2] << 1 | b[1] >> 63)) | (b[3] & (b[3] << 1 | b[2] >> 63))) == 0;
}

// The records of a window whose runs are all one byte long: each is six bytes,
// put with one eight-byte store of the offset, the length 1 and the byte; the
// next record's store covers the two bytes beyond. Returns the end.
std::uint8_t* emit_single_bytes(const WindowMask& m, const std::uint8_t* modified,
                                std::int64_t position, std::uint8_t* out) {
  constexpr std::size_t kStride = kDataRecordHeaderSize + 1;
  static_assert(128 * kStride + 8 - kStride <= kWindowRecordsMax + kCopySlack);
  for (std::size_t k = 0; k < 4; ++k) {
    std::uint64_t w = m.bits[k];
    const auto base = static_cast<std::uint32_t>(position) + static_cast<std::uint32_t>(64 * k);
    const std::uint8_t* data = modified + 64 * k;
    while (w != 0) {
      const std::size_t i = lowest_bit(w);
      w &= w - 1;
      put_le64(out, (base + static_cast<std::uint32_t>(i)) | std::uint64_t{1} << 32 |
                        std::uint64_t{data[i]} << 40);
      out += kStride;
    }
  }
  return out;
}

// One window, the fast way. `readable` is how many bytes of `modified` may be
// read from its start, at least n.
void jump_window(const std::uint8_t* original, const std::uint8_t* modified, std::size_t n,
                 std::size_t readable, std::int64_t position) {
  const WindowMask m = difference_mask(original, modified, n);
  if ((m.bits[0] | m.bits[1] | m.bits[2] | m.bits[3]) == 0) return;
  changes_found = true;
  std::uint8_t* const begin = output_reserve(kWindowRecordsMax + kCopySlack);
  if (only_single_bytes(m)) {
    output_commit(static_cast<std::size_t>(emit_single_bytes(m, modified, position, begin) - begin));
    return;
  }
  std::uint8_t* out = begin;
  auto emit = [&](std::size_t start, std::size_t end) {
    const std::size_t length = end - start;
    put_le32(out, static_cast<std::int32_t>(position + static_cast<std::int64_t>(start)));
    out[kOffsetSize] = static_cast<std::uint8_t>(length);
    out += kDataRecordHeaderSize;
    // Short runs are copied 16 bytes at once; the reserve has room for the rest.
    if (length <= kCopySlack && start + kCopySlack <= readable)
      std::memcpy(out, modified + start, kCopySlack);
    else
      std::memcpy(out, modified + start, length);
    out += length;
  };
  // A run starts where a set bit follows a clear one and ends at the first
  // clear bit after it; bit 255 is always clear, so every run ends in the window.
  std::uint64_t carry = 0;  // the last bit of the previous word
  std::size_t open = 0;     // where the run that crosses into this word started
  bool is_open = false;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::uint64_t w = m.bits[k];
    const std::uint64_t before = w << 1 | carry;
    std::uint64_t starts = w & ~before;
    std::uint64_t ends = ~w & before;
    carry = w >> 63;
    const std::size_t base = 64 * k;
    if (is_open) {
      if (ends == 0) continue;  // the run goes on through this word
      emit(open, base + lowest_bit(ends));
      ends &= ends - 1;
      is_open = false;
    }
    while (starts != 0) {
      const std::size_t start = base + lowest_bit(starts);
      starts &= starts - 1;
      if (ends == 0) {
        open = start;
        is_open = true;
        break;
      }
      emit(start, base + lowest_bit(ends));
      ends &= ends - 1;
    }
  }
  output_commit(static_cast<std::size_t>(out - begin));
}

}  // namespace

void write_data_record(std::int32_t offset, std::size_t length, const std::uint8_t* data) {
  std::uint8_t* out = output_reserve(kDataRecordHeaderSize + length);
  put_le32(out, offset);
  out[kOffsetSize] = static_cast<std::uint8_t>(length);
  std::memcpy(out + kDataRecordHeaderSize, data, length);
  output_commit(kDataRecordHeaderSize + length);
}

void scan_windows(const std::uint8_t* original, const std::uint8_t* modified, std::size_t size,
                  std::int64_t position, bool fast) {
  if (fast && std::memcmp(original, modified, size) == 0) return;
  for (std::size_t start = 0; start < size; start += ScanBlock) {
    const std::size_t n = size - start < ScanBlock ? size - start : ScanBlock;
    const std::int64_t at = position + static_cast<std::int64_t>(start);
    if (fast)
      jump_window(original + start, modified + start, n, size - start, at);
    else
      walk_window(original + start, modified + start, n, at);
  }
}

void scan_differences() {
  // Both inputs from their first bytes, read in large blocks that bypass the
  // streams' own buffers.
  if (!seek_to(original_stream, 0) || !seek_to(modified_stream, 0)) fail(msg::kReadFailed);
  std::int64_t position = 0;

  // The modified image sets the windows; it ends the scan when it ends.
  while (position < kMaxImageSize) {
    const std::size_t n_mod = read_block(modified_stream, modified_window, kScanReadSize);
    if (n_mod == 0) break;
    const std::size_t n_orig = read_block(original_stream, original_window, kScanReadSize);
    // Past the original's end the modified bytes are compared with zeros.
    if (n_orig < n_mod) std::memset(original_window + n_orig, 0, n_mod - n_orig);
    scan_windows(original_window, modified_window, n_mod, position, true);
    position += static_cast<std::int64_t>(n_mod);
  }
}

}  // namespace ovp::creator
