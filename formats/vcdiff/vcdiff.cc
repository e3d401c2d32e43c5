// The VCDIFF decoder: the file header, the windows, the default code table
// and the address caches; the secondary decoders are behind secondary.h
// (vcdiff.h has the layout).
#include "formats/vcdiff/vcdiff.h"

#include <array>
#include <cstring>
#include <limits>

#include "formats/vcdiff/secondary.h"

namespace ovp::vcdiff {

namespace {

// Adler-32's modulus; the block of bytes summed side by side; and the most
// bytes (5552, cut to whole blocks) summed before the sums must be reduced so
// that they cannot overflow 32 bits.
constexpr std::uint32_t kAdlerModulus = 65521;
constexpr std::size_t kAdlerBlock = 32;
constexpr std::size_t kAdlerRun = 5552 / kAdlerBlock * kAdlerBlock;

// Delta_Indicator bits, one per section kind, in section order.
constexpr std::uint8_t kDeltaKnownBits = 0x07;
constexpr std::uint8_t kWinKnownBits = kWinSource | kWinTarget | kWinAdler32;
constexpr std::uint8_t kHdrKnownBits = kHdrSecondary | kHdrCodeTable | kHdrAppHeader;

// A decompressed instructions or addresses section may be longer than the
// window (many small copies with long addresses), but not beyond this.
constexpr std::uint64_t kSectionSlackFactor = 16;
constexpr std::uint64_t kSectionSlack = 1024;
// A Huffman code spends at least one bit on every byte it gives.
constexpr std::uint64_t kHuffmanBytesPerPayloadByte = 8;

// The default code table, and its address caches' sizes.
constexpr int kNearSlots = 4;
constexpr int kSameSlots = 3 * 256;
enum InstructionType : std::uint8_t { kNoop = 0, kAdd = 1, kRun = 2, kCopy = 3 };
enum AddressMode : std::uint8_t { kSelf = 0, kHere = 1, kFirstNear = 2, kFirstSame = 2 + kNearSlots };
struct Half {
  std::uint8_t type = kNoop;
  std::uint8_t size = 0;  // 0: an integer in the instructions section gives it
  std::uint8_t mode = 0;
};
struct Entry {
  Half first, second;
};

constexpr std::array<Entry, 256> make_default_table() {
  std::array<Entry, 256> table{};
  std::size_t i = 0;
  table[i++] = Entry{Half{kRun, 0, 0}, Half{}};
  for (std::uint8_t size = 0; size <= 17; ++size) table[i++] = Entry{Half{kAdd, size, 0}, Half{}};
  for (std::uint8_t mode = 0; mode < 9; ++mode) {
    table[i++] = Entry{Half{kCopy, 0, mode}, Half{}};
    for (std::uint8_t size = 4; size <= 18; ++size) table[i++] = Entry{Half{kCopy, size, mode}, Half{}};
  }
  for (std::uint8_t mode = 0; mode < 6; ++mode)
    for (std::uint8_t add = 1; add <= 4; ++add)
      for (std::uint8_t copy = 4; copy <= 6; ++copy) table[i++] = Entry{Half{kAdd, add, 0}, Half{kCopy, copy, mode}};
  for (std::uint8_t mode = 6; mode < 9; ++mode)
    for (std::uint8_t add = 1; add <= 4; ++add) table[i++] = Entry{Half{kAdd, add, 0}, Half{kCopy, 4, mode}};
  for (std::uint8_t mode = 0; mode < 9; ++mode) table[i++] = Entry{Half{kCopy, 4, mode}, Half{kAdd, 1, 0}};
  return table;
}
constexpr std::array<Entry, 256> kDefaultTable = make_default_table();
static_assert(kDefaultTable[255].first.mode == 8 && kDefaultTable[255].second.type == kAdd, "table filled to its end");

// Reading an integer: it ends inside the bytes it may use (Cut), or its value
// does not fit 64 bits (Overflow).
enum class Got { Ok, Cut, Overflow };
// The most digits of a 64-bit value; leading zero digits count too.
constexpr int kMaxVintDigits = 10;

inline Got read_vint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& value) {
  std::uint64_t v = 0;
  for (int digits = 1;; ++digits) {
    if (p == end) return Got::Cut;
    if (digits > kMaxVintDigits) return Got::Overflow;
    const std::uint8_t b = *p++;
    if (v >> 57) return Got::Overflow;  // the shift would push set bits off the top
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) {
      value = v;
      return Got::Ok;
    }
  }
}

// A fault in the file's structure: Truncated where the file ends inside the
// field, Malformed where the field's value is wrong.
Problem fault(Got got, std::uint64_t at) {
  return Problem{got == Got::Cut ? Reason::Truncated : Reason::Malformed, at};
}
Problem problem(Reason reason, std::uint64_t at) { return Problem{reason, at}; }

constexpr int kSectionKinds = 3;  // data, instructions, addresses

// The address caches. A SAME slot holds the address last put there in this
// window, or 0: the slots are stamped with the window they were written in,
// so that a new window empties them without touching 768 of them.
struct AddressCache {
  std::uint64_t near[kNearSlots] = {};
  int next_near = 0;
  std::uint64_t same[kSameSlots] = {};
  std::uint64_t same_window[kSameSlots] = {};  // 0: never written
  std::uint64_t window = 0;

  void start_window() {
    for (std::uint64_t& slot : near) slot = 0;
    next_near = 0;
    ++window;
  }
  std::uint64_t same_at(std::size_t slot) const { return same_window[slot] == window ? same[slot] : 0; }
  void update(std::uint64_t address) {
    near[next_near] = address;
    next_near = (next_near + 1) % kNearSlots;
    const std::size_t slot = static_cast<std::size_t>(address % kSameSlots);
    same[slot] = address;
    same_window[slot] = window;
  }
};

// What a file's windows share: the secondary decoders' state, the buffers
// of decompressed sections and the address caches.
struct FileState {
  std::uint8_t compressor = 0;
  bool resync = true;       // FGK: raw sections of 10 bytes or more feed the model
  bool resynced = false;    // and some did
  LzmaStream lzma[kSectionKinds];
  FgkModel fgk[kSectionKinds];
  std::vector<std::uint8_t> buffer[kSectionKinds];
  AddressCache cache;
};

struct Section {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// The file as it is read: its first byte, the next byte to read, its end.
struct Cursor {
  const std::uint8_t* begin;
  const std::uint8_t* p;
  const std::uint8_t* end;
  std::uint64_t at() const { return static_cast<std::uint64_t>(p - begin); }
};

// A window's header as read, and where its sections lie in the file.
struct Window {
  WindowFacts facts;
  std::uint8_t indicator = 0;
  std::uint64_t copy_length = 0;
  std::uint64_t copy_offset = 0;
  std::uint8_t delta = 0;  // Delta_Indicator
  Section sections[kSectionKinds];
};

// A problem found in window `w`, at `at` in the file.
Problem in_window(Reason reason, const WindowFacts& w, std::uint64_t at) {
  Problem p{reason, at};
  p.piece = w.index;
  return p;
}
Problem in_window(Reason reason, const WindowFacts& w) { return in_window(reason, w, w.at); }
Problem in_window(Got got, const WindowFacts& w, std::uint64_t at) {
  return in_window(got == Got::Cut ? Reason::Truncated : Reason::Malformed, w, at);
}

// Makes `section`, of kind `kind` as the window stores it, the section the
// instructions read: decompressed into the kind's buffer when `compressed`
// (its size at most `cap`), or left as it is and, in an FGK file, fed to the
// kind's model as the encoder did.
bool take_section(FileState& state, int kind, bool compressed, std::uint64_t cap, Section& section) {
  if (!compressed) {
    if (state.compressor == kCompressorFgk && state.resync && section.size >= kFgkModelledMinimum) {
      state.fgk[kind].update(section.data, section.size);
      state.resynced = true;
    }
    return true;
  }
  const std::uint8_t* p = section.data;
  const std::uint8_t* end = p + section.size;
  std::uint64_t size = 0;
  if (read_vint(p, end, size) != Got::Ok || size == 0 || size > cap) return false;
  const std::size_t payload = static_cast<std::size_t>(end - p);
  if (state.compressor != kCompressorLzma && size > kHuffmanBytesPerPayloadByte * payload) return false;
  std::vector<std::uint8_t>& out = state.buffer[kind];
  out.resize(static_cast<std::size_t>(size));
  bool ok = false;
  switch (state.compressor) {
    case kCompressorLzma: ok = state.lzma[kind].decode(p, payload, out.data(), out.size()); break;
    case kCompressorDjw: ok = djw_decode(p, payload, out.data(), out.size()); break;
    case kCompressorFgk: ok = state.fgk[kind].decode(p, payload, out.data(), out.size()); break;
    default: break;
  }
  section.data = out.data();
  section.size = out.size();
  return ok;
}

// Where a window's copies from its copy window read.
struct CopyWindow {
  const std::uint8_t* base = nullptr;  // the copy window's first byte
  std::uint64_t length = 0;            // its claimed length
  std::uint64_t available = 0;         // how much of it exists
};

// Runs a window's instructions into `out` (`size` bytes) or, without
// kWrite, only checks them: every size, address and section bound but the
// copy window's bytes, which need the source.
template <bool kWrite>
Reason run_window(const Section& data, const Section& inst, const Section& addr, const CopyWindow& copy,
                  AddressCache& cache, std::uint8_t* out, std::uint64_t size) {
  const std::uint8_t* dp = data.data;
  const std::uint8_t* const dend = dp + data.size;
  const std::uint8_t* ip = inst.data;
  const std::uint8_t* const iend = ip + inst.size;
  const std::uint8_t* ap = addr.data;
  const std::uint8_t* const aend = ap + addr.size;
  const std::uint64_t s = copy.length;
  std::uint64_t made = 0;
  cache.start_window();

  while (ip < iend) {
    const Entry& entry = kDefaultTable[*ip++];
    for (const Half* half : {&entry.first, &entry.second}) {
      if (half->type == kNoop) continue;
      std::uint64_t n = half->size;
      if (n == 0 && read_vint(ip, iend, n) != Got::Ok) return Reason::Malformed;
      if (n > size - made) return Reason::Malformed;  // past the window's length
      std::uint8_t* to = kWrite ? out + made : nullptr;  // no output to point into while checking
      switch (half->type) {
        case kAdd:
          if (n > static_cast<std::uint64_t>(dend - dp)) return Reason::Malformed;
          if (kWrite && n) std::memcpy(to, dp, n);  // an empty window's output may be no buffer at all
          dp += n;
          break;
        case kRun:
          if (dp == dend) return Reason::Malformed;
          if (kWrite && n) std::memset(to, *dp, n);
          ++dp;
          break;
        default: {  // kCopy
          const std::uint64_t here = s + made;
          std::uint64_t a = 0;
          const std::uint8_t mode = half->mode;
          if (mode >= kFirstSame) {
            if (ap == aend) return Reason::Malformed;
            a = cache.same_at(static_cast<std::size_t>(mode - kFirstSame) * 256 + *ap++);
          } else {
            std::uint64_t v = 0;
            if (read_vint(ap, aend, v) != Got::Ok) return Reason::Malformed;
            if (mode == kSelf) {
              a = v;
            } else if (mode == kHere) {
              if (v > here) return Reason::Malformed;
              a = here - v;
            } else {
              const std::uint64_t base = cache.near[mode - kFirstNear];
              if (v > std::numeric_limits<std::uint64_t>::max() - base) return Reason::Malformed;
              a = base + v;
            }
          }
          if (a >= here) return Reason::Malformed;
          cache.update(a);
          if (a < s) {
            if (n > s - a) return Reason::Malformed;  // from the copy window into the output
            if (!kWrite) break;
            if (a + n > copy.available) return Reason::SourceTooShort;
            if (n) std::memcpy(to, copy.base + a, n);
          } else if (kWrite) {
            // From this window's output; it may overlap what it writes, and
            // then repeats the bytes from `from` forward.
            const std::uint64_t from = a - s;
            const std::uint64_t distance = made - from;
            const std::uint8_t* src = out + from;
            if (distance >= n) {
              if (n) std::memcpy(to, src, n);
            } else {
              for (std::uint64_t i = 0; i < n; ++i) to[i] = src[i];
            }
          }
        }
      }
      made += n;
    }
  }
  if (made != size || dp != dend || ap != aend) return Reason::Malformed;
  return Reason::None;
}

// The file header: magic and version, Hdr_Indicator, the compressor's ID and
// the application header.
Problem read_file_header(Cursor& c, FileFacts& facts) {
  for (std::size_t i = 0; i < kMagicSize; ++i) {
    if (c.p == c.end) return problem(Reason::Truncated, c.at());
    if (*c.p != kMagic[i]) return problem(i + 1 == kMagicSize ? Reason::Unsupported : Reason::Malformed, c.at());
    ++c.p;
  }
  if (c.p == c.end) return problem(Reason::Truncated, c.at());
  const std::uint8_t hdr = *c.p++;
  if (hdr & ~kHdrKnownBits) return problem(Reason::Malformed, c.at() - 1);
  if (hdr & kHdrSecondary) {
    if (c.p == c.end) return problem(Reason::Truncated, c.at());
    const std::uint8_t id = *c.p;
    if (id != kCompressorDjw && id != kCompressorLzma && id != kCompressorFgk)
      return problem(Reason::Unsupported, c.at());
    ++c.p;
    facts.compressor = id;
  }
  if (hdr & kHdrCodeTable) return problem(Reason::Unsupported, c.at());
  if (hdr & kHdrAppHeader) {
    std::uint64_t size = 0;
    const Got got = read_vint(c.p, c.end, size);
    if (got != Got::Ok) return fault(got, c.at());
    if (size > static_cast<std::uint64_t>(c.end - c.p)) return problem(Reason::Truncated, c.at());
    facts.has_app_header = true;
    facts.app_header.assign(reinterpret_cast<const char*>(c.p), static_cast<std::size_t>(size));
    c.p += size;
  }
  return Problem{};
}

// The header of window `w` (its index, offset and target offset `made` set),
// up to the end of its sections: the layout, nothing decoded.
Problem read_window(Cursor& c, std::uint8_t compressor, Window& w) {
  WindowFacts& f = w.facts;
  const std::uint8_t win = w.indicator = *c.p++;
  if ((win & ~kWinKnownBits) || ((win & kWinSource) && (win & kWinTarget))) return in_window(Reason::Malformed, f);
  Got got = Got::Ok;
  if (win & (kWinSource | kWinTarget)) {
    if ((got = read_vint(c.p, c.end, w.copy_length)) != Got::Ok) return in_window(got, f, c.at());
    if ((got = read_vint(c.p, c.end, w.copy_offset)) != Got::Ok) return in_window(got, f, c.at());
    if (w.copy_length > std::numeric_limits<std::uint64_t>::max() - w.copy_offset)
      return in_window(Reason::Malformed, f);
  }
  std::uint64_t delta_length = 0;
  if ((got = read_vint(c.p, c.end, delta_length)) != Got::Ok) return in_window(got, f, c.at());
  if (delta_length > static_cast<std::uint64_t>(c.end - c.p)) return in_window(Reason::Truncated, f, c.at());
  // From here on the window's bytes are in the file: running past them is
  // a wrong length, not a cut.
  const std::uint8_t* const wend = c.p + delta_length;
  std::uint64_t& size = f.target_size;
  if (read_vint(c.p, wend, size) != Got::Ok) return in_window(Reason::Malformed, f);
  if (size > kMaxWindowSize || size > kMaxTargetSize - f.target_offset) {
    Problem p = in_window(Reason::TooLarge, f);
    p.limit = size > kMaxWindowSize ? kMaxWindowSize : kMaxTargetSize;
    return p;
  }
  if (w.copy_length > std::numeric_limits<std::uint64_t>::max() - size) return in_window(Reason::Malformed, f);
  if ((win & kWinTarget) && w.copy_offset + w.copy_length > f.target_offset) return in_window(Reason::Malformed, f);
  if (c.p == wend) return in_window(Reason::Malformed, f);
  w.delta = *c.p++;
  if ((w.delta & ~kDeltaKnownBits) || (w.delta && !compressor)) return in_window(Reason::Malformed, f);
  std::uint64_t lengths[kSectionKinds] = {};
  for (std::uint64_t& length : lengths)
    if (read_vint(c.p, wend, length) != Got::Ok) return in_window(Reason::Malformed, f);
  f.copies_source = (win & kWinSource) != 0;
  if (win & kWinAdler32) {
    if (wend - c.p < 4) return in_window(Reason::Malformed, f);
    f.has_checksum = true;
    f.checksum = std::uint32_t{c.p[0]} << 24 | std::uint32_t{c.p[1]} << 16 | std::uint32_t{c.p[2]} << 8 | c.p[3];
    c.p += 4;
  }
  for (int kind = 0; kind < kSectionKinds; ++kind) {
    if (lengths[kind] > static_cast<std::uint64_t>(wend - c.p)) return in_window(Reason::Malformed, f);
    w.sections[kind].data = c.p;
    w.sections[kind].size = static_cast<std::size_t>(lengths[kind]);
    c.p += lengths[kind];
  }
  if (c.p != wend) return in_window(Reason::Malformed, f);  // the delta length counts other bytes
  return Problem{};
}

// Decodes window `w`, its layout read: its sections decompressed and its
// instructions run, appending its output to `target` and checking its
// Adler-32; with no target, the instructions checked without output.
Problem decode_window(FileState& state, Window& w, Bytes source, std::vector<std::uint8_t>* target) {
  const std::uint64_t size = w.facts.target_size;
  const std::uint64_t caps[kSectionKinds] = {size, kSectionSlackFactor * size + kSectionSlack,
                                             kSectionSlackFactor * size + kSectionSlack};
  for (int kind = 0; kind < kSectionKinds; ++kind)
    if (!take_section(state, kind, (w.delta >> kind) & 1, caps[kind], w.sections[kind]))
      return in_window(Reason::Malformed, w.facts);
  const Section* sections = w.sections;
  CopyWindow copy;
  copy.length = w.copy_length;
  if (!target) {
    const Reason reason = run_window<false>(sections[0], sections[1], sections[2], copy, state.cache, nullptr, size);
    return reason == Reason::None ? Problem{} : in_window(reason, w.facts);
  }
  const std::size_t start = target->size();
  target->resize(start + static_cast<std::size_t>(size));
  if (w.indicator & kWinSource) {
    copy.base = source.data + (w.copy_offset < source.size ? w.copy_offset : source.size);
    copy.available = w.copy_offset < source.size ? source.size - w.copy_offset : 0;
  } else if (w.indicator & kWinTarget) {
    copy.base = target->data() + w.copy_offset;  // held to the output so far by read_window
    copy.available = w.copy_length;
  }
  std::uint8_t* out = target->data() + start;
  const Reason reason = run_window<true>(sections[0], sections[1], sections[2], copy, state.cache, out, size);
  if (reason != Reason::None) return in_window(reason, w.facts);
  if (w.facts.has_checksum && adler32(out, static_cast<std::size_t>(size)) != w.facts.checksum)
    return in_window(Reason::TargetChecksum, w.facts);
  return Problem{};
}

using Visit = std::function<bool(const WindowFacts&)>;

// The file header, then window after window: each read, decoded as `mode`
// asks and, with `visit`, shown to it; the facts summed.
Problem decode_once(Bytes patch, Bytes source, Mode mode, std::vector<std::uint8_t>* target, FileFacts& facts,
                    FileState& state, const Visit* visit = nullptr) {
  facts = FileFacts{};
  Cursor c{patch.data, patch.data, patch.data + patch.size};
  const Problem header = read_file_header(c, facts);
  if (!header.ok()) return header;
  state.compressor = facts.compressor;
  // A file without windows is taken for one cut after its header.
  if (c.p == c.end) return problem(Reason::Truncated, c.at());

  bool decoding = mode != Mode::Layout;
  bool all_checksums = true;
  while (c.p < c.end) {
    Window w;
    w.facts.index = facts.windows;
    w.facts.at = c.at();
    w.facts.target_offset = facts.target_size;
    const Problem layout = read_window(c, facts.compressor, w);
    if (!layout.ok()) return layout;
    if (decoding) {
      const Problem decoded = decode_window(state, w, source, mode == Mode::Check ? nullptr : target);
      if (!decoded.ok()) return decoded;
      if (mode == Mode::Trial && w.facts.copies_source) decoding = false;
    }
    if (visit && !(*visit)(w.facts)) return Problem{};
    ++facts.windows;
    facts.target_size += w.facts.target_size;
    all_checksums = all_checksums && w.facts.has_checksum;
    facts.copies_source = facts.copies_source || w.facts.copies_source;
  }
  facts.all_checksums = all_checksums;  // there is a window: a file without is cut
  return Problem{};
}

}  // namespace

std::uint32_t adler32(const std::uint8_t* data, std::size_t size, std::uint32_t adler) {
  std::uint32_t a = adler & 0xFFFF;
  std::uint32_t b = adler >> 16;
  while (size > 0) {
    std::size_t run = size < kAdlerRun ? size : kAdlerRun;
    size -= run;
    // Whole blocks: each adds to b the block's length times a at its start,
    // plus each byte weighted by how many of the block's partial sums hold
    // it. The weights are applied once per run, to per-position byte sums,
    // so that the loop over a block is plain additions the compiler can do
    // side by side. Every partial result is part of the true b, which the
    // run's length keeps below 2^32.
    const std::size_t blocks = run / kAdlerBlock;
    std::uint32_t starts = 0;  // a at the start of each block, summed
    std::uint32_t by_position[kAdlerBlock] = {};
    for (std::size_t i = 0; i < blocks; ++i, data += kAdlerBlock) {
      starts += a;
      std::uint32_t sum = 0;
      for (std::size_t k = 0; k < kAdlerBlock; ++k) {
        by_position[k] += data[k];
        sum += data[k];
      }
      a += sum;
    }
    std::uint32_t weighted = 0;
    for (std::size_t k = 0; k < kAdlerBlock; ++k) weighted += static_cast<std::uint32_t>(kAdlerBlock - k) * by_position[k];
    b += static_cast<std::uint32_t>(kAdlerBlock) * starts + weighted;
    for (run -= blocks * kAdlerBlock; run > 0; --run) {
      a += *data++;
      b += a;
    }
    a %= kAdlerModulus;
    b %= kAdlerModulus;
  }
  return b << 16 | a;
}

Problem decode(Bytes patch, Bytes source, Mode mode, std::vector<std::uint8_t>* target, FileFacts& facts) {
  const std::size_t start = target ? target->size() : 0;
  Problem first;
  {
    FileState state;
    first = decode_once(patch, source, mode, target, facts, state);
    if (first.ok() || !state.resynced ||
        (first.reason != Reason::TargetChecksum && first.reason != Reason::Malformed))
      return first;
  }
  // An FGK file whose encoder did not model its raw sections: once more,
  // with the models fed by compressed sections only.
  if (target) target->resize(start);
  FileState state;
  state.resync = false;
  FileFacts again;
  const Problem second = decode_once(patch, source, mode, target, again, state);
  if (!second.ok()) return first;
  facts = again;
  return second;
}

Problem walk_windows(Bytes patch, const std::function<bool(const WindowFacts&)>& visit) {
  FileState state;
  FileFacts facts;
  return decode_once(patch, Bytes{}, Mode::Layout, nullptr, facts, state, &visit);
}

bool split_app_header(const std::string& header, std::string& target_name, std::string& source_name) {
  std::string fields[4];
  std::size_t count = 1;
  for (char c : header) {  // split at the first three slashes
    if (c == '/' && count < 4) {
      ++count;
    } else {
      fields[count - 1] += c;
    }
  }
  if (count != 2 && count != 4) return false;
  target_name = fields[0];
  source_name = count == 4 ? fields[2] : std::string();
  return true;
}

}  // namespace ovp::vcdiff
