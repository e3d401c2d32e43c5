// The difference scanner. The result is defined by 255-byte windows over the
// modified image: within each window, every maximal run of positions where the
// modified byte differs from the original byte (zero beyond the original's end)
// is one DataRecord. The bytes come from the disk in large reads whose size is
// a multiple of the window, so that no window straddles two reads; a read
// that fails is never taken for the end of a file. The tests hold this scan
// against a plain one, the state machine that walks every byte.
#include "programs/ovpmake/scan.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define OVP_SSE2 1
#endif
#if defined(_MSC_VER)
#include <intrin.h>
#endif

#include "common/platform.h"
#include "programs/ovpmake/creator.h"
#include "programs/ovpmake/messages.h"
#include "formats/ovp/ovp_format.h"
#include "formats/ovp/records.h"

namespace ovp::creator {

namespace {

// Reads up to `size` bytes; fewer only at the end of the file. A read that
// fails ends the run.
std::size_t read_block(std::FILE* stream, std::uint8_t* out, std::size_t size) {
  const std::int64_t got = read_up_to(stream, out, size);
  if (got < 0) fail(msg::kReadFailed);
  return static_cast<std::size_t>(got);
}

// A window is compared whole: its differing positions as a 256-bit mask (bit
// 255 and bits from n on are 0), then its runs found by bit scans.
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

// True when no two set bits of the mask are neighbours, within a word or
// across words: then every run is one byte long.
inline bool only_single_bytes(const WindowMask& m) {
  const std::uint64_t* b = m.bits;
  return ((b[0] & b[0] << 1) | (b[1] & (b[1] << 1 | b[0] >> 63)) |
          (b[2] & (b[2] << 1 | b[1] >> 63)) | (b[3] & (b[3] << 1 | b[2] >> 63))) == 0;
}

// The records of a window whose runs are all one byte long: each is six bytes,
// put with one eight-byte store; the next record's store covers the two bytes
// beyond. Returns the end.
std::uint8_t* emit_single_bytes(const WindowMask& m, const std::uint8_t* modified,
                                std::int64_t position, std::uint8_t* out) {
  constexpr std::size_t kStride = kDataRecordHeaderSize + 1;
  static_assert(128 * kStride + 8 - kStride <= kWindowRecordsMax + kCopySlack);  // the last store
  for (std::size_t k = 0; k < 4; ++k) {
    std::uint64_t w = m.bits[k];
    const auto base = static_cast<std::uint32_t>(position) + static_cast<std::uint32_t>(64 * k);
    const std::uint8_t* data = modified + 64 * k;
    while (w != 0) {
      const std::size_t i = lowest_bit(w);
      w &= w - 1;
      put_one_byte_record(out, base + static_cast<std::uint32_t>(i), data[i]);
      out += kStride;
    }
  }
  return out;
}

// The DataRecord of the run of `length` bytes at `data`, at `out`; returns its
// end. A short run is copied kCopySlack bytes at once where so many may be
// read from `data` (`may_read_slack`): the bytes behind the record land in the
// reserve, and the next record or the end of the output covers them.
inline std::uint8_t* put_run(std::uint8_t* out, std::int32_t offset, std::size_t length,
                             const std::uint8_t* data, bool may_read_slack) {
  std::uint8_t* to = put_data_record_head(out, offset, length);
  // Two calls, so that the short copy is one of a constant size: a few moves.
  if (length <= kCopySlack && may_read_slack)
    std::memcpy(to, data, kCopySlack);
  else
    std::memcpy(to, data, length);
  return to + length;
}

// One window. `readable` is how many bytes of `modified` may be
// read from its start, at least n.
void jump_window(const std::uint8_t* original, const std::uint8_t* modified, std::size_t n,
                 std::size_t readable, std::int64_t position) {
  const WindowMask m = difference_mask(original, modified, n);
  if ((m.bits[0] | m.bits[1] | m.bits[2] | m.bits[3]) == 0) return;
  state.changes_found = true;
  std::uint8_t* const begin = output_reserve(kWindowRecordsMax + kCopySlack);
  if (only_single_bytes(m)) {
    output_commit(static_cast<std::size_t>(emit_single_bytes(m, modified, position, begin) - begin));
    return;
  }
  std::uint8_t* out = begin;
  auto emit = [&](std::size_t start, std::size_t end) {
    out = put_run(out, static_cast<std::int32_t>(position + static_cast<std::int64_t>(start)), end - start,
                  modified + start, start + kCopySlack <= readable);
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

void scan_windows(const std::uint8_t* original, const std::uint8_t* modified, std::size_t size,
                  std::int64_t position) {
  if (std::memcmp(original, modified, size) == 0) return;
  for (std::size_t start = 0; start < size; start += ScanBlock) {
    const std::size_t n = size - start < ScanBlock ? size - start : ScanBlock;
    jump_window(original + start, modified + start, n, size - start,
                position + static_cast<std::int64_t>(start));
  }
}

void scan_differences() {
  // Both inputs from their first bytes, read in large blocks that bypass the
  // streams' own buffers.
  if (!seek_to(state.original_stream, 0) || !seek_to(state.modified_stream, 0)) fail(msg::kReadFailed);
  std::uint8_t* const original = state.original_window;
  std::uint8_t* const modified = state.modified_window;
  std::int64_t position = 0;

  // The modified image sets the windows; it ends the scan when it ends.
  while (position < kMaxImageSize) {
    const std::size_t n_mod = read_block(state.modified_stream, modified, kScanReadSize);
    if (n_mod == 0) break;
    const std::size_t n_orig = read_block(state.original_stream, original, kScanReadSize);
    // Past the original's end the modified bytes are compared with zeros.
    if (n_orig < n_mod) std::memset(original + n_orig, 0, n_mod - n_orig);
    scan_windows(original, modified, n_mod, position);
    position += static_cast<std::int64_t>(n_mod);
  }
}

}  // namespace ovp::creator
