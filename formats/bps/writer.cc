#include "formats/bps/writer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/crc32.h"
#include "formats/bps/number.h"

namespace ovp::bps {
namespace {

constexpr std::uint8_t kSignature[] = {'B', 'P', 'S', '1'};

// The action kinds, the low two bits of an action's first number.
constexpr std::uint64_t kSourceRead = 0;
constexpr std::uint64_t kTargetRead = 1;
constexpr std::uint64_t kSourceCopy = 2;
constexpr std::uint64_t kTargetCopy = 3;

// The match finder's parameters.
constexpr std::size_t kHashBytes = 6;     // the length of a hashed string
constexpr std::size_t kSourceStride = 4;  // every fourth source position is indexed
constexpr int kSourceDepth = 32;          // source chain candidates tried per position
constexpr int kTargetDepth = 16;          // target chain candidates tried per position
constexpr std::size_t kNiceLength = 4096; // a match this long ends the search
constexpr int kDiagonals = 4;             // recent source copy diagonals tried
constexpr unsigned kMinHashBits = 10;
constexpr unsigned kMaxSourceHashBits = 22;  // 16 MiB of heads at most
constexpr unsigned kMaxTargetHashBits = 22;  // a head per target byte, 16 MiB of heads at most,
constexpr unsigned kMaxLargeTargetHashBits = 24;  // or over 32 MiB one per four bytes, 64 MiB at most
constexpr std::size_t kLargeTarget = std::size_t{32} << 20;
constexpr std::int64_t kMinSaving = 2;    // a match must save this many bytes over literals
constexpr std::size_t kMinEqualRun = 3;   // the in-place encoding leaves a literal for this
constexpr std::uint32_t kNoPosition = 0xFFFFFFFF;
constexpr std::size_t kLinkBlock = std::size_t{1} << 10;  // chain links allocated together (4 KiB)
constexpr std::uint64_t kMaxIndexedSize = 0xFFFFFFF0;  // positions are held in 32 bits
constexpr int kMaxLazySteps = 8;          // positions looked ahead before a match is committed
// Through a run of literals the search skips: after each kSkipShift-th
// position in a row without a match the step grows by two (it stays odd, so
// that the searched positions meet every residue of the source's stride),
// up to kMaxSkipStep. Skipped literals are indexed at every kSkipIndexStride-th
// position alone.
constexpr unsigned kSkipShift = 6;
constexpr std::size_t kMaxSkipStep = 31;
constexpr std::size_t kSkipIndexStride = 4;

static_assert(kMaxSkipStep % 2 == 1, "an odd step meets every residue of an even stride");

static_assert(kHashBytes >= 4 && kHashBytes < 8, "a hashed string fits one 64-bit load");

std::size_t number_size(std::uint64_t value) {
  std::size_t size = 1;
  for (;;) {
    value >>= 7;
    if (value == 0) return size;
    --value;
    ++size;
  }
}

std::uint64_t signed_number(std::int64_t offset) {
  return offset < 0 ? (static_cast<std::uint64_t>(-offset) << 1) | 1
                    : static_cast<std::uint64_t>(offset) << 1;
}

std::uint64_t action_word(std::uint64_t kind, std::uint64_t length) {
  return ((length - 1) << 2) | kind;
}

void append_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t value;
  std::memcpy(&value, p, sizeof value);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap64(value);
#endif
  return value;
}

// How many bytes from a and b agree, up to `limit`.
std::size_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    const std::uint64_t differ = load_le64(a + n) ^ load_le64(b + n);
#if defined(__GNUC__)
    if (differ != 0) return n + static_cast<std::size_t>(__builtin_ctzll(differ)) / 8;  // the first byte that differs
#else
    if (differ != 0) break;
#endif
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// How long a copy of kind `kind` (SourceCopy or TargetCopy) from `from`
// matches the target at `at`, up to `end`: 0 where it cannot start there (a
// target copy from `at` or later, a source copy past the source's end).
std::size_t copy_length(const std::uint8_t* source, std::size_t source_size, const std::uint8_t* target,
                        std::uint64_t kind, std::uint64_t from, std::size_t at, std::size_t end) {
  std::size_t limit = end - at;
  const std::uint8_t* a;
  if (kind == kTargetCopy) {
    if (from >= at) return 0;
    a = target + from;
  } else {
    if (from >= source_size) return 0;
    limit = std::min<std::size_t>(limit, source_size - from);
    a = source + from;
  }
  return common_length(a, target + at, limit);
}

unsigned hash_bits(std::size_t entries, unsigned most) {
  unsigned bits = kMinHashBits;
  while (bits < most && (std::size_t{1} << bits) < entries) ++bits;
  return bits;
}

// The hash of the kHashBytes bytes at p (which has `available` bytes, at
// least kHashBytes), as 64 bits; a table of 2^b heads takes the top b.
std::uint64_t hash_at(const std::uint8_t* p, std::size_t available) {
  constexpr std::uint64_t kMask = (std::uint64_t{1} << (8 * kHashBytes)) - 1;
  std::uint64_t key = 0;
  if (available >= 8) {
    key = load_le64(p) & kMask;
  } else {
    for (std::size_t k = 0; k < kHashBytes; ++k) key |= std::uint64_t{p[k]} << (8 * k);
  }
  return key * 0x9E3779B97F4A7C15ull;
}

// The links of a chain that indexes every stride-th position: one array.
class DenseLinks {
 public:
  explicit DenseLinks(std::size_t count) : links_(new std::uint32_t[count]) {}
  std::uint32_t& set(std::size_t link) { return links_[link]; }
  std::uint32_t get(std::size_t link) const { return links_[link]; }
  const std::uint32_t* address(std::size_t link) const { return &links_[link]; }

 private:
  std::unique_ptr<std::uint32_t[]> links_;
};

// The links of a chain that indexes a few positions (the target's literal
// bytes): blocks of kLinkBlock, each allocated when a position in it is first
// indexed. Links never written would cost nothing only where the system backs
// memory lazily, which the page's WebAssembly memory does not. A block that
// holds only every kQuarter-th link (the literals a skipping search steps
// over) takes a quarter of the room until another link comes.
constexpr std::size_t kQuarter = 4;

class SparseLinks {
 public:
  explicit SparseLinks(std::size_t count) : blocks_(count / kLinkBlock + 1), quarter_(count / kLinkBlock + 1) {}
  std::uint32_t& set(std::size_t link) {
    const std::size_t b = link / kLinkBlock, k = link % kLinkBlock;
    std::unique_ptr<std::uint32_t[]>& block = blocks_[b];
    if (!block) {
      quarter_[b] = k % kQuarter == 0;
      block.reset(new std::uint32_t[quarter_[b] ? kLinkBlock / kQuarter : kLinkBlock]);
    } else if (quarter_[b] && k % kQuarter != 0) {
      std::unique_ptr<std::uint32_t[]> full(new std::uint32_t[kLinkBlock]);
      for (std::size_t j = 0; j < kLinkBlock / kQuarter; ++j) full[j * kQuarter] = block[j];
      block = std::move(full);
      quarter_[b] = false;
    }
    return quarter_[b] ? block[k / kQuarter] : block[k];
  }
  // Only for an indexed position: its block exists.
  std::uint32_t get(std::size_t link) const {
    const std::size_t b = link / kLinkBlock, k = link % kLinkBlock;
    return quarter_[b] ? blocks_[b][k / kQuarter] : blocks_[b][k];
  }

 private:
  std::vector<std::unique_ptr<std::uint32_t[]>> blocks_;
  std::vector<bool> quarter_;
};

constexpr int kOtherStrings = 2;  // entries of other strings a chain walk passes in a row

// The bits a value up to `most` takes.
unsigned bits_for(std::uint64_t most) {
  unsigned bits = 1;
  while (bits < 32 && (most >> bits) != 0) ++bits;
  return bits;
}

// Positions by hash: a head per hash, and for each indexed position the one
// indexed before it with the same hash. Only positions that are multiples
// of `stride` (a power of two) are indexed; a chain's links are written when
// a position is indexed and read only from there, so they need no first
// value. Heads and links hold the position's index plus one (0: none) in
// their low bits and, in the bits that leaves, bits of the hash of the string
// there: a tag, so that a candidate of another string sharing the head is
// passed over without reading the image.
template <class Links>
class Chains {
 public:
  Chains(std::size_t size, unsigned bits, std::size_t stride)
      : shift_(64 - bits),
        stride_shift_(bits_for(stride) - 1),
        index_bits_(bits_for(size / stride + 2)),
        index_mask_(index_bits_ >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << index_bits_) - 1),
        heads_(zeroed_heads(std::size_t{1} << bits)),
        links_(size / stride + 1) {}

  // Brings the head of `hash` into the cache ahead of its use.
  void prefetch(std::uint64_t hash) const {
#if defined(__GNUC__)
    __builtin_prefetch(&heads_[hash >> shift_], 1);
#else
    (void)hash;
#endif
  }
  // Brings the first link of the chain of `hash` into the cache, its head
  // read (fetched before, best).
  void prefetch_chain(std::uint64_t hash) const {
#if defined(__GNUC__)
    const std::uint32_t value = heads_[hash >> shift_];
    if ((value & index_mask_) != 0) __builtin_prefetch(links_.address((value & index_mask_) - 1));
#else
    (void)hash;
#endif
  }
  void insert(std::uint32_t position, std::uint64_t hash) {
    std::uint32_t& head = heads_[hash >> shift_];
    links_.set(position >> stride_shift_) = head;
    head = ((position >> stride_shift_) + 1) | tag(hash);
  }
  // The latest position indexed with this hash, then the one before it...;
  // kNoPosition at the end or when `budget` entries have been read.
  // At most `others` entries of other strings are passed in a row.
  std::uint32_t first(std::uint64_t hash, int& budget, int others = kOtherStrings) const {
    return follow(heads_[hash >> shift_], hash, budget, others);
  }
  std::uint32_t next(std::uint32_t position, std::uint64_t hash, int& budget, int others = kOtherStrings) const {
    return follow(links_.get(position >> stride_shift_), hash, budget, others);
  }

 private:
  std::uint32_t tag(std::uint64_t hash) const {
    return index_bits_ >= 32 ? 0 : static_cast<std::uint32_t>(hash >> 8) & ~index_mask_;
  }
  // Past at most `most` entries of other strings in a row (those of a
  // common string that shares the head, say).
  std::uint32_t follow(std::uint32_t value, std::uint64_t hash, int& budget, int most) const {
    const std::uint32_t wanted = tag(hash);
    for (int others = 0; (value & index_mask_) != 0 && budget > 0; ++others) {
      --budget;
      const std::uint32_t index = (value & index_mask_) - 1;
      if ((value & ~index_mask_) == wanted) return index << stride_shift_;
      if (others == most) break;  // the link after the last one allowed is not read
      value = links_.get(index);
    }
    return kNoPosition;
  }

  unsigned shift_;
  unsigned stride_shift_;
  unsigned index_bits_;
  std::uint32_t index_mask_;
  struct Free {
    void operator()(std::uint32_t* heads) const { std::free(heads); }
  };
  // Zeroed by the allocator: where the system maps fresh memory as zero
  // pages, the heads no string reaches cost nothing.
  static std::unique_ptr<std::uint32_t[], Free> zeroed_heads(std::size_t count) {
    void* heads = std::calloc(count, sizeof(std::uint32_t));
    if (heads == nullptr) throw std::bad_alloc();
    return std::unique_ptr<std::uint32_t[], Free>(static_cast<std::uint32_t*>(heads));
  }
  std::unique_ptr<std::uint32_t[], Free> heads_;
  Links links_;
};

using SourceIndex = Chains<DenseLinks>;

// The source's index: every kSourceStride-th position, by the hash of the
// string there.
SourceIndex index_source(Bytes source) {
  SourceIndex chains(source.size, hash_bits(source.size / kSourceStride, kMaxSourceHashBits), kSourceStride);
  const std::uint8_t* source_ = source.data;
  const std::size_t source_size_ = source.size;
  if (source_size_ < kHashBytes) return chains;
  // The hashes a few positions ahead, their heads fetched while the
  // inserts before them go on.
  constexpr std::size_t kAhead = 16;
  std::uint64_t ahead[kAhead];
  const std::size_t count = (source_size_ - kHashBytes) / kSourceStride + 1;
  // Inside a run of one word repeated (padding, a fill) only the run's first
  // position is indexed: a match there reaches as far as any later one of
  // the run, and the run's links stay untouched.
  constexpr std::uint64_t kRepeated = ~std::uint64_t{0};  // the hash of no 6-byte string
  for (std::size_t k = 0; k < count + kAhead; ++k) {
    const std::size_t slot = k % kAhead;
    if (k >= kAhead && ahead[slot] != kRepeated) {
      chains.insert(static_cast<std::uint32_t>((k - kAhead) * kSourceStride), ahead[slot]);
    }
    if (k < count) {
      const std::size_t p = k * kSourceStride;
      const bool repeated = p >= kSourceStride && source_size_ - p >= 8 &&
                            load_le64(source_ + p) == load_le64(source_ + p - kSourceStride);
      ahead[slot] = repeated ? kRepeated : hash_at(source_ + p, source_size_ - p);
      if (!repeated) chains.prefetch(ahead[slot]);
    }
  }
  return chains;
}

// Where the actions go: appended to the patch, or only counted.
class Sink {
 public:
  explicit Sink(std::vector<std::uint8_t>* out) : out_(out) {}
  void number(std::uint64_t value) {
    if (out_ != nullptr) {
      append_number(*out_, value);
    } else {
      size_ += number_size(value);
    }
  }
  void bytes(const std::uint8_t* begin, const std::uint8_t* end) {
    if (out_ != nullptr) {
      out_->insert(out_->end(), begin, end);
    } else {
      size_ += static_cast<std::size_t>(end - begin);
    }
  }
  std::size_t counted() const { return size_; }

 private:
  std::vector<std::uint8_t>* out_;
  std::size_t size_ = 0;
};

// An action to write: its kind, where it copies from, its length, and the
// patch bytes it saves over writing its bytes as literals.
struct Match {
  std::uint64_t kind = kTargetRead;
  std::uint64_t from = 0;
  std::size_t length = 0;
  std::int64_t saving = kMinSaving - 1;  // less than any match worth taking
};

class Encoder {
 public:
  Encoder(Bytes source, Bytes target, const SourceIndex& source_chains, Sink& out)
      : source_(source.data),
        source_size_(source.size),
        target_(target.data),
        target_size_(target.size),
        out_(out),
        source_chains_(source_chains),
        target_chains_(target.size,
                       target.size > kLargeTarget ? hash_bits(target.size / 4, kMaxLargeTargetHashBits)
                                                  : hash_bits(target.size, kMaxTargetHashBits),
                       1) {}

  void run();

 private:
  std::size_t cost(std::uint64_t kind, std::uint64_t from, std::size_t length) const;
  void consider(Match& best, std::uint64_t kind, std::uint64_t from, std::size_t at) const;
  Match best_at(std::size_t at) const;
  void index_literal(std::size_t at);
  void index_skipped(std::size_t begin, std::size_t end);
  void write_literals(std::size_t begin, std::size_t end);
  void write_match(const Match& match, std::size_t at);

  const std::uint8_t* source_;
  std::size_t source_size_;
  const std::uint8_t* target_;
  std::size_t target_size_;
  Sink& out_;
  const SourceIndex& source_chains_;
  Chains<SparseLinks> target_chains_;
  std::uint64_t source_cursor_ = 0;
  std::uint64_t target_cursor_ = 0;
  std::int64_t diagonals_[kDiagonals] = {};  // from - at of recent SourceCopies, latest first
  int diagonal_count_ = 0;
  std::int64_t target_diagonal_ = 0;         // from - at of the last TargetCopy (0: none)
};

std::size_t Encoder::cost(std::uint64_t kind, std::uint64_t from, std::size_t length) const {
  std::size_t size = number_size(action_word(kind, length));
  if (kind == kSourceCopy) {
    size += number_size(signed_number(static_cast<std::int64_t>(from - source_cursor_)));
  } else if (kind == kTargetCopy) {
    size += number_size(signed_number(static_cast<std::int64_t>(from - target_cursor_)));
  }
  return size;
}

// Prices the match of kind `kind` from `from` for the target at `at`, and
// keeps it in `best` when it saves more (or as much, and is longer).
void Encoder::consider(Match& best, std::uint64_t kind, std::uint64_t from, std::size_t at) const {
  const std::size_t length = copy_length(source_, source_size_, target_, kind, from, at, target_size_);
  if (length == 0) return;
  const std::int64_t saving =
      static_cast<std::int64_t>(length) - static_cast<std::int64_t>(cost(kind, from, length));
  if (saving > best.saving || (saving == best.saving && length > best.length)) {
    best = Match{kind, from, length, saving};
  }
}

Match Encoder::best_at(std::size_t at) const {
  Match best;
  // The cheap candidates first: the same position, and copies along the
  // diagonals the last copies took.
  consider(best, kSourceRead, at, at);
  consider(best, kSourceCopy, source_cursor_, at);
  for (int d = 0; d < diagonal_count_; ++d) {
    const std::int64_t from = static_cast<std::int64_t>(at) + diagonals_[d];
    if (from >= 0) consider(best, kSourceCopy, static_cast<std::uint64_t>(from), at);
  }
  consider(best, kTargetCopy, target_cursor_, at);
  if (target_diagonal_ != 0) {
    const std::int64_t from = static_cast<std::int64_t>(at) + target_diagonal_;
    if (from >= 0) consider(best, kTargetCopy, static_cast<std::uint64_t>(from), at);
  }
  if (best.length >= kNiceLength || target_size_ - at < kHashBytes) return best;

  // Then the chains of the string that starts here.
  const std::uint64_t hash = hash_at(target_ + at, target_size_ - at);
  // The earlier walk: any entries of other strings, up to the depth.
  int budget = kSourceDepth;
  std::uint32_t from = source_chains_.first(hash, budget, kSourceDepth);
  while (from != kNoPosition) {
    consider(best, kSourceCopy, from, at);
    if (best.length >= kNiceLength) return best;
    from = source_chains_.next(from, hash, budget, kSourceDepth);
  }
  budget = kTargetDepth;
  from = target_chains_.first(hash, budget, kTargetDepth);
  while (from != kNoPosition) {
    consider(best, kTargetCopy, from, at);
    if (best.length >= kNiceLength) return best;
    from = target_chains_.next(from, hash, budget, kTargetDepth);
  }
  return best;
}

void Encoder::index_literal(std::size_t at) {
  if (target_size_ - at >= kHashBytes) {
    target_chains_.insert(static_cast<std::uint32_t>(at), hash_at(target_ + at, target_size_ - at));
  }
}

// The literals [begin, end) the search stepped over: every
// kSkipIndexStride-th position, so that a later copy of them can be found.
void Encoder::index_skipped(std::size_t begin, std::size_t end) {
  for (std::size_t at = (begin + kSkipIndexStride - 1) / kSkipIndexStride * kSkipIndexStride; at < end;
       at += kSkipIndexStride) {
    index_literal(at);
  }
}

void Encoder::write_literals(std::size_t begin, std::size_t end) {
  if (end == begin) return;
  out_.number(action_word(kTargetRead, end - begin));
  out_.bytes(target_ + begin, target_ + end);
}

void Encoder::write_match(const Match& match, std::size_t at) {
  out_.number(action_word(match.kind, match.length));
  if (match.kind == kSourceCopy) {
    out_.number(signed_number(static_cast<std::int64_t>(match.from - source_cursor_)));
    source_cursor_ = match.from + match.length;
    // The diagonal goes to the front of the recent ones.
    const std::int64_t diagonal = static_cast<std::int64_t>(match.from) - static_cast<std::int64_t>(at);
    int d = 0;
    while (d < diagonal_count_ && diagonals_[d] != diagonal) ++d;
    if (d == diagonal_count_ && diagonal_count_ < kDiagonals) ++diagonal_count_;
    for (int k = std::min(d, kDiagonals - 1); k > 0; --k) diagonals_[k] = diagonals_[k - 1];
    diagonals_[0] = diagonal;
  } else if (match.kind == kTargetCopy) {
    out_.number(signed_number(static_cast<std::int64_t>(match.from - target_cursor_)));
    target_cursor_ = match.from + match.length;
    target_diagonal_ = static_cast<std::int64_t>(match.from) - static_cast<std::int64_t>(at);
  }
}

void Encoder::run() {
  std::size_t at = 0;
  std::size_t literals = 0;  // where the pending literals begin
  std::size_t misses = 0;    // positions searched in a row without a match
  while (at < target_size_) {
    Match best = best_at(at);
    if (best.saving < kMinSaving) {
      const std::size_t step = std::min(kMaxSkipStep, 1 + 2 * (misses >> kSkipShift));
      ++misses;
      if (step == 1) {
        index_literal(at);
        ++at;
      } else {
        const std::size_t end = std::min(target_size_, at + step);
        index_skipped(at, end);
        at = end;
      }
      continue;
    }
    misses = 0;
    // Lazy: a match one position on that saves more than the literal costs
    // is taken instead, a few positions on at most.
    for (int step = 0; step < kMaxLazySteps && at + 1 < target_size_; ++step) {
      const Match next = best_at(at + 1);
      if (next.saving <= best.saving + 1) break;
      index_literal(at);
      ++at;
      best = next;
    }
    // Back into the pending literals, as far as the bytes agree.
    const std::uint8_t* from_bytes = best.kind == kTargetCopy ? target_ : source_;
    while (at > literals && best.from > 0 && from_bytes[best.from - 1] == target_[at - 1]) {
      --best.from;
      --at;
      ++best.length;
    }
    write_literals(literals, at);
    write_match(best, at);
    at += best.length;
    literals = at;
  }
  write_literals(literals, target_size_);
}

// The in-place encoding: SourceRead where the bytes agree over kMinEqualRun
// bytes or more, TargetRead elsewhere. Appends it to `out` when given, and
// returns its size either way; only counted, it stops once past `most`.
std::size_t encode_in_place(Bytes source, Bytes target, std::vector<std::uint8_t>* out,
                            std::size_t most = SIZE_MAX) {
  const std::size_t common = std::min(source.size, target.size);
  std::size_t size = 0;
  std::size_t at = 0;
  while (at < target.size && size <= most) {
    std::size_t run = at < common ? common_length(source.data + at, target.data + at, common - at) : 0;
    if (run > 0) {
      const std::uint64_t word = action_word(kSourceRead, run);
      size += number_size(word);
      if (out != nullptr) append_number(*out, word);
      at += run;
      continue;
    }
    std::size_t end = at + 1;
    while (end < target.size) {
      const std::size_t equal =
          end < common ? common_length(source.data + end, target.data + end, common - end) : 0;
      if (equal >= kMinEqualRun) break;
      end += equal == 0 ? 1 : equal;
    }
    const std::uint64_t word = action_word(kTargetRead, end - at);
    size += number_size(word) + (end - at);
    if (out != nullptr) {
      append_number(*out, word);
      out->insert(out->end(), target.data + at, target.data + end);
    }
    at = end;
  }
  return size;
}

// The output's positions by hash, for the optimal parse: a bucket of the
// kBucketSize latest positions per hash, latest first, held as the position
// plus one (0: none). Its size is fixed by the target's, at most
// 2^kMaxBucketBits buckets, whatever is inserted; buckets no string reaches
// are zero pages where the system maps memory lazily.
constexpr std::size_t kBucketSize = 8;
constexpr unsigned kMaxBucketBits = 19;  // 16 MiB at most

constexpr std::uint32_t kOtherString = 0xFFFFFFFE;

class Buckets {
 public:
  explicit Buckets(std::size_t size)
      : shift_(64 - hash_bits(size / 16, kMaxBucketBits)),
        position_bits_(bits_for(std::uint64_t{size} + 1)),
        position_mask_(position_bits_ >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << position_bits_) - 1),
        slots_(static_cast<std::uint32_t*>(std::calloc(std::size_t{kBucketSize} << (64 - shift_), 4))) {
    if (!slots_) throw std::bad_alloc();
  }
  void prefetch(std::uint64_t hash) const {
#if defined(__GNUC__)
    __builtin_prefetch(slots_.get() + (hash >> shift_) * kBucketSize, 1);
#else
    (void)hash;
#endif
  }
  void insert(std::uint32_t position, std::uint64_t hash) {
    std::uint32_t* bucket = slots_.get() + (hash >> shift_) * kBucketSize;
    std::copy_backward(bucket, bucket + kBucketSize - 1, bucket + kBucketSize);
    bucket[0] = (position + 1) | tag(hash);
  }
  // The k-th latest position of the bucket: kNoPosition past the last,
  // kOtherString where it holds a string of another tag.
  std::uint32_t at(std::uint64_t hash, std::size_t k) const {
    const std::uint32_t value = slots_[(hash >> shift_) * kBucketSize + k];
    if (value == 0) return kNoPosition;
    if ((value & ~position_mask_) != tag(hash)) return kOtherString;
    return (value & position_mask_) - 1;
  }

 private:
  // Bits of the hash above the position, as in Chains.
  std::uint32_t tag(std::uint64_t hash) const {
    return position_bits_ >= 32 ? 0 : static_cast<std::uint32_t>(hash >> 8) & ~position_mask_;
  }
  struct Free {
    void operator()(std::uint32_t* slots) const { std::free(slots); }
  };
  unsigned shift_;
  unsigned position_bits_;
  std::uint32_t position_mask_;
  std::unique_ptr<std::uint32_t[], Free> slots_;
};

// The optimal parse: through each block of kParseBlock target positions, the
// path of least patch bytes over the positions, every action priced by the
// bytes it writes (its first number, its offset, its literals) in the state
// (the two copy cursors and the last diagonals) of the cheapest path that
// reaches the position it starts from.
constexpr std::size_t kParseBlock = std::size_t{1} << 14;
constexpr std::size_t kCommitLength = 512;  // a match this long is taken as it is, and ends the block
constexpr std::size_t kCommitMargin = 16;  // how much longer a long match must be to beat a cheaper one
constexpr std::size_t kBackLimit = 32;      // how far a chain's match is extended back
constexpr int kParseSourceDepth = 32;
constexpr unsigned kParseSkipShift = 8;    // the parse steps faster after 2^8 fruitless searches in a row
constexpr std::size_t kFruitfulLength = 4;
constexpr int kShortChainDepth = 8;        // after this many chain entries read,
constexpr std::size_t kShortMatch = 12;    // the walk goes on only with a match this long
constexpr std::size_t kSourceKnown = 100000;  // a source match this long keeps a position out of the output's chains
constexpr std::size_t kOthersMisses = 4096;  // after this many such walks in a row, other strings
constexpr std::size_t kOthersProbe = 16;     // are passed at 4 positions of every 64 only
constexpr std::size_t kLinksAhead = 2;  // how far ahead of the search a chain's first link is fetched
constexpr int kCacheSize = 16;              // recent match diagonals and where they end
constexpr std::uint32_t kUnreached = 0xFFFFFFFF;
// The largest length whose action word takes 1, 2, 3 ... bytes.
constexpr std::size_t kLengthTiers[] = {32, 4128, 528416, 67637280};

class OptimalEncoder {
 public:
  OptimalEncoder(Bytes source, Bytes target, const SourceIndex& source_chains, std::vector<std::uint8_t>& out)
      : source_(source.data),
        source_size_(source.size),
        target_(target.data),
        target_size_(target.size),
        out_(out),
        source_chains_(source_chains),
        target_buckets_(target.size),
        block_(std::min(kParseBlock, target.size)),
        nodes_(block_ + 1),
        literals_(block_ + 1),
        copies_(block_ + 1),
        cursors_(block_ + 2),
        found_(block_ + 1) {}

  // Writes the actions but the literals at the end; returns where those begin.
  std::size_t run();
  // A run of literal bytes left out of the output: they go at `at` of it.
  struct Hole {
    std::size_t at, begin, length;  // begin: in the target
  };
  std::vector<Hole> holes_;

 private:
  // The copy cursors of a way, set by its last copy of each kind.
  struct Cursors {
    std::uint64_t source_cursor, target_cursor;
    std::int64_t source_diagonal, target_diagonal;  // from - at of the last copy of each kind
    std::uint64_t source_start, target_start;       // where the last copy of each kind began
  };
  // The cheapest way found to reach a position of the block. Its cursors are
  // those its last copy left: cursors_[cursors], the entry of the position
  // where that copy ended (block_ + 1: those the block starts with).
  struct Node {
    std::uint32_t cost;       // patch bytes since the block's start
    std::uint32_t origin;     // where the action that reaches here starts (block position)
    std::uint64_t from;       // where it copies from; for a literal, 1 when the way to the
                              // position before ends in a copy
    std::uint32_t run;        // for a literal: the literals in a row up to here
    std::uint32_t cursors;
    std::uint8_t kind;        // kTargetRead for a literal
  };
  // A candidate action from `origin`: it reaches every position up to `end`
  // for `value` bytes (the cost at its origin plus its own).
  struct Reach {
    std::uint32_t value, end, origin;
    std::uint64_t kind, from;
    bool operator<(const Reach& other) const {  // the heap's top is the cheapest, then the longest
      if (value != other.value) return value > other.value;
      if (end != other.end) return end < other.end;
      if (origin != other.origin) return origin > other.origin;
      if (kind != other.kind) return kind > other.kind;  // a SourceRead, then a SourceCopy: the output's cursor kept
      // A total order: which of two equal candidates is on top must not be
      // left to the heap's algorithm, which differs between standard
      // libraries (the page's writer would write other bytes than the programs').
      return from < other.from;
    }
  };
  struct Diagonal {
    std::uint64_t kind = kTargetRead;
    std::int64_t delta = 0;
    std::size_t begin = 0, end = 0;  // target positions on it known to match
  };
  struct Long {
    std::uint64_t kind = kTargetRead, from = 0;
    std::size_t length = 0;
    std::int64_t saving = 0;
  };
  // What is written so far decides the next actions' prices: where the
  // literals not yet written begin, both cursors, the last copies.
  struct State {
    std::size_t literals = 0;
    std::uint64_t source_cursor = 0, target_cursor = 0;
    std::int64_t source_diagonal = 0, target_diagonal = 0;
    std::uint64_t source_start = 0, target_start = 0;
    std::int64_t diagonals[kDiagonals] = {};  // recent SourceCopy diagonals, latest first
    int diagonal_count = 0;
  };
  // The longest source chain match the parse found at a block position (length 0: none).
  struct Found {
    std::uint64_t kind = kTargetRead, from = 0;
    std::uint32_t length = 0;
    bool searched = false;  // whether the parse walked the chain here
  };

  std::size_t parse_block(std::size_t base);
  void write_block(std::size_t base, std::size_t end, const Long& taken);
  void emit_long(const Long& taken, std::size_t at);
  void lazy_block(std::size_t base, std::size_t end);
  void lazy_consider(Match& best, std::uint64_t kind, std::uint64_t from, std::size_t at, std::size_t end) const;
  Match lazy_best(std::size_t base, std::size_t at, std::size_t end) const;
  std::size_t match_length(std::uint64_t kind, std::uint64_t from, std::size_t at);
  std::size_t consider(std::uint64_t kind, std::uint64_t from, std::size_t q, std::size_t base, Long& taken);
  void reach(std::size_t p, std::uint64_t kind, std::uint64_t from, std::size_t length);
  void index_target(std::size_t at);
  void emit(std::uint64_t kind, std::uint64_t from, std::size_t at, std::size_t length);
  std::size_t offset_size(const Node& node, std::uint64_t kind, std::uint64_t from) const;

  const std::uint8_t* source_;
  std::size_t source_size_;
  const std::uint8_t* target_;
  std::size_t target_size_;
  std::vector<std::uint8_t>& out_;
  const SourceIndex& source_chains_;
  Buckets target_buckets_;
  std::size_t block_;  // the positions of a block, at most
  // For each block position, the cheapest way there (nodes_) and the
  // cheapest that ends in a literal (literals_) and in a copy (copies_;
  // cost kUnreached where none reaches): a literal after a copy costs its
  // run's first number too, so the way on may start from either.
  std::vector<Node> nodes_, literals_, copies_;
  std::vector<Cursors> cursors_;
  std::vector<Reach> heap_;
  std::vector<std::size_t> path_;  // the block positions where the chosen actions end, last first
  std::vector<Found> found_;       // per block position
  Diagonal cache_[kCacheSize];
  int cache_next_ = 0;
  State state_;  // of what is written
  std::size_t hole_bytes_ = 0;
  std::size_t misses_ = 0;
  std::size_t others_misses_ = 0;  // chain walks in a row that passed other strings for nothing
  std::size_t longest_source_ = 0;  // the longest source match at the position searched
  std::size_t longest_ = 0;         // the longest match of either kind there
};

std::size_t OptimalEncoder::offset_size(const Node& way, std::uint64_t kind, std::uint64_t from) const {
  const Cursors& node = cursors_[way.cursors];
  if (kind == kSourceCopy) return number_size(signed_number(static_cast<std::int64_t>(from - node.source_cursor)));
  if (kind == kTargetCopy) return number_size(signed_number(static_cast<std::int64_t>(from - node.target_cursor)));
  return 0;
}

// How many bytes from `from` (of the source, or of the output for a
// TargetCopy) agree with the target at `at`, up to kCommitLength: from the
// cache when a match on the same diagonal covers `at`.
std::size_t OptimalEncoder::match_length(std::uint64_t kind, std::uint64_t from, std::size_t at) {
  const bool copy_of_output = kind == kTargetCopy;
  if (copy_of_output ? from >= at : from >= source_size_) return 0;
  const bool of_source = kind != kTargetCopy;
  std::size_t limit = target_size_ - at;
  if (of_source) limit = std::min<std::size_t>(limit, source_size_ - from);
  limit = std::min(limit, kCommitLength);
  // Most candidates differ within a word: those need no cache.
  const std::uint8_t* bytes = (of_source ? source_ : target_) + from;
  const std::size_t head = common_length(bytes, target_ + at, std::min<std::size_t>(limit, 8));
  if (head < 8 || limit == 8) return head;
  const std::int64_t delta = static_cast<std::int64_t>(from) - static_cast<std::int64_t>(at);
  for (const Diagonal& d : cache_) {
    if ((d.kind == kTargetCopy) != !of_source || d.delta != delta) continue;
    if (d.begin <= at && at < d.end) return std::min(kCommitLength, d.end - at);
  }
  const std::size_t length = 8 + common_length(bytes + 8, target_ + at + 8, limit - 8);
  if (length < limit) {
    cache_[cache_next_] = Diagonal{of_source ? kSourceCopy : kTargetCopy, delta, at, at + length};
    cache_next_ = (cache_next_ + 1) % kCacheSize;
  }
  return length;
}

// The action of `kind` from `from`, starting at block position p: for each
// tier of its first number, the positions it reaches at that price.
void OptimalEncoder::reach(std::size_t p, std::uint64_t kind, std::uint64_t from, std::size_t length) {
  const Node& node = nodes_[p];
  const std::size_t base = node.cost + offset_size(node, kind, from);
  for (std::size_t tier = 0; tier < 4; ++tier) {
    const std::size_t end = p + std::min(length, kLengthTiers[tier]);
    const Reach r{static_cast<std::uint32_t>(base + tier + 1), static_cast<std::uint32_t>(end),
                  static_cast<std::uint32_t>(p), kind, from};
    // Not worth a place when the cheapest known reaches as far for as little.
    if (heap_.empty() || heap_.front().value > r.value || heap_.front().end < r.end) {
      heap_.push_back(r);
      std::push_heap(heap_.begin(), heap_.end());
    }
    if (length <= kLengthTiers[tier]) break;
  }
}

std::size_t OptimalEncoder::consider(std::uint64_t kind, std::uint64_t from, std::size_t q, std::size_t base,
                                     Long& taken) {
  const std::size_t at = base + q;
  // Most candidates differ within their first two bytes (on every image,
  // nine in ten): those are told here, without the whole comparison.
  std::size_t length = 0;
  if (kind == kTargetCopy ? from < at : from < source_size_) {
    const std::uint8_t* bytes = (kind == kTargetCopy ? target_ : source_) + from;
    std::size_t limit = target_size_ - at;
    if (kind != kTargetCopy) limit = std::min<std::size_t>(limit, source_size_ - from);
    if (bytes[0] == target_[at]) length = limit >= 2 && bytes[1] == target_[at + 1] ? match_length(kind, from, at) : 1;
  }
  if (kind != kTargetCopy) longest_source_ = std::max(longest_source_, length);
  longest_ = std::max(longest_, length);
  if (length == 0) return 0;
  const Node& node = nodes_[q];
  if (length >= kCommitLength) {
    // Long: the one that saves the most over literals, its whole length
    // compared only while it may still beat the longest so far.
    const bool of_source = kind != kTargetCopy;
    std::size_t limit = target_size_ - at;
    if (of_source) limit = std::min<std::size_t>(limit, source_size_ - from);
    const std::size_t cost = offset_size(node, kind, from) + 1;
    if (taken.kind != kTargetRead) limit = std::min(limit, taken.length + kCommitMargin);
    length = common_length((of_source ? source_ : target_) + from, target_ + at, limit);
    if (taken.kind != kTargetRead && length == taken.length + kCommitMargin) {
      length += common_length((of_source ? source_ : target_) + from + length, target_ + at + length,
                              (of_source ? std::min<std::size_t>(target_size_ - at, source_size_ - from)
                                         : target_size_ - at) -
                                  length);
    }
    const std::int64_t saving = static_cast<std::int64_t>(length) - static_cast<std::int64_t>(cost);
    if (taken.kind == kTargetRead || saving > taken.saving) taken = Long{kind, from, length, saving};
    return length;
  }
  if (length < 2) return length;
  reach(q, kind, from, length);
  // Back from here, as far as the bytes agree, into the block.
  const std::uint8_t* bytes = kind == kTargetCopy ? target_ : source_;
  std::size_t back = 0;
  while (back < kBackLimit && back < q && back < from && bytes[from - back - 1] == target_[at - back - 1]) ++back;
  if (back > 0 && nodes_[q - back].cost != kUnreached) reach(q - back, kind, from - back, length + back);
  return length;
}

void OptimalEncoder::index_target(std::size_t at) {
  if (target_size_ - at >= kHashBytes) {
    target_buckets_.insert(static_cast<std::uint32_t>(at), hash_at(target_ + at, target_size_ - at));
  }
}

void OptimalEncoder::emit(std::uint64_t kind, std::uint64_t from, std::size_t at, std::size_t length) {
  if (at > state_.literals) {
    append_number(out_, action_word(kTargetRead, at - state_.literals));
    // The literal bytes themselves only once the indexes are gone (a patch of
    // literals would otherwise be held beside them): where they go, what they are.
    holes_.push_back(Hole{out_.size(), state_.literals, at - state_.literals});
    hole_bytes_ += at - state_.literals;
  }
  append_number(out_, action_word(kind, length));
  const std::int64_t diagonal = static_cast<std::int64_t>(from) - static_cast<std::int64_t>(at);
  if (kind == kSourceCopy) {
    append_number(out_, signed_number(static_cast<std::int64_t>(from - state_.source_cursor)));
    state_.source_cursor = from + length;
    state_.source_diagonal = diagonal;
    state_.source_start = from;
    int d = 0;
    while (d < state_.diagonal_count && state_.diagonals[d] != diagonal) ++d;
    if (d == state_.diagonal_count && state_.diagonal_count < kDiagonals) ++state_.diagonal_count;
    for (int k = std::min(d, kDiagonals - 1); k > 0; --k) state_.diagonals[k] = state_.diagonals[k - 1];
    state_.diagonals[0] = diagonal;
  } else if (kind == kTargetCopy) {
    append_number(out_, signed_number(static_cast<std::int64_t>(from - state_.target_cursor)));
    state_.target_cursor = from + length;
    state_.target_diagonal = diagonal;
    state_.target_start = from;
  }
  state_.literals = at + length;
}

// Parses the block from `base`, writes its actions but for the literals at
// its end, and returns where the next block starts.
std::size_t OptimalEncoder::parse_block(std::size_t base) {
  const std::size_t size = std::min(kParseBlock, target_size_ - base);
  cursors_[block_ + 1] = Cursors{state_.source_cursor,   state_.target_cursor, state_.source_diagonal,
                                     state_.target_diagonal, state_.source_start,  state_.target_start};
  Node& first = nodes_[0];
  first = Node{0, 0, 0, static_cast<std::uint32_t>(base - state_.literals), static_cast<std::uint32_t>(block_ + 1),
               static_cast<std::uint8_t>(kTargetRead)};
  literals_[0] = first;
  copies_[0].cost = kUnreached;
  heap_.clear();
  std::size_t q = 0;
  Long taken;
  for (;; ++q) {
    const std::size_t at = base + q;
    if (q > 0) {
      // The cheapest way here: a literal after the ways to q - 1, or an
      // action that reaches this far.
      const Node& after_literal = literals_[q - 1];
      const Node& after_copy = copies_[q - 1];
      const std::uint32_t run = after_literal.run;
      const std::uint32_t by_literal =
          after_literal.cost + 1 +
          static_cast<std::uint32_t>(run == 0 ? 1
                                              : number_size(action_word(kTargetRead, run + 1)) -
                                                    number_size(action_word(kTargetRead, run)));
      Node& literal = literals_[q];
      if (after_copy.cost != kUnreached && after_copy.cost + 2 < by_literal) {
        literal = after_copy;
        literal.cost = after_copy.cost + 2;
        literal.from = 1;
        literal.run = 1;
        literal.cursors = static_cast<std::uint32_t>(q - 1);
      } else {
        literal = after_literal;
        literal.cost = by_literal;
        literal.from = 0;
        literal.run = run + 1;
      }
      literal.origin = static_cast<std::uint32_t>(q - 1);
      literal.kind = kTargetRead;
      while (!heap_.empty() && heap_.front().end < q) {
        std::pop_heap(heap_.begin(), heap_.end());
        heap_.pop_back();
      }
      Node& copy = copies_[q];
      copy.cost = kUnreached;
      if (!heap_.empty()) {
        const Reach& r = heap_.front();
        copy = Node{r.value, r.origin, r.from, 0, static_cast<std::uint32_t>(q), static_cast<std::uint8_t>(r.kind)};
        Cursors& cursors = cursors_[q];
        cursors = cursors_[nodes_[r.origin].cursors];
        const std::size_t length = q - r.origin;
        const std::int64_t diagonal =
            static_cast<std::int64_t>(r.from) - static_cast<std::int64_t>(base + r.origin);
        if (r.kind == kSourceCopy) {
          cursors.source_cursor = r.from + length;
          cursors.source_diagonal = diagonal;
          cursors.source_start = r.from;
        } else if (r.kind == kTargetCopy) {
          cursors.target_cursor = r.from + length;
          cursors.target_diagonal = diagonal;
          cursors.target_start = r.from;
        }
      }
      nodes_[q] = copy.cost <= literal.cost ? copy : literal;
    }
    if (q == size) break;
    found_[q] = Found{};

    // The candidates from here: the same position, the diagonals and
    // cursors of the way here and of what is written, then the chains.
    // Through a run of fruitless searches, four positions in a row (one of
    // them on the source's stride) of every 4 * step.
    const std::size_t step = std::min(kMaxSkipStep, 1 + 2 * (misses_ >> kParseSkipShift));
    if (step > 1 && at % (kSourceStride * step) >= kSourceStride) {
      if (at % kSkipIndexStride == 0) index_target(at);
      continue;
    }
    const Cursors node = cursors_[nodes_[q].cursors];
    longest_source_ = 0;
    longest_ = 0;
    consider(kSourceRead, at, q, base, taken);
    consider(kSourceCopy, node.source_cursor, q, base, taken);
    std::int64_t from = static_cast<std::int64_t>(at) + node.source_diagonal;
    if (from >= 0 && node.source_diagonal != 0) consider(kSourceCopy, static_cast<std::uint64_t>(from), q, base, taken);
    for (int d = 0; d < state_.diagonal_count; ++d) {
      from = static_cast<std::int64_t>(at) + state_.diagonals[d];
      if (from >= 0 && state_.diagonals[d] != node.source_diagonal) {
        consider(kSourceCopy, static_cast<std::uint64_t>(from), q, base, taken);
      }
    }
    consider(kTargetCopy, node.target_cursor, q, base, taken);
    if (node.source_start != node.source_cursor) consider(kSourceCopy, node.source_start, q, base, taken);
    if (node.target_start != node.target_cursor) consider(kTargetCopy, node.target_start, q, base, taken);
    from = static_cast<std::int64_t>(at) + node.target_diagonal;
    if (from >= 0 && node.target_diagonal != 0) consider(kTargetCopy, static_cast<std::uint64_t>(from), q, base, taken);
    if (taken.kind == kTargetRead && target_size_ - at >= kHashBytes) {
      const std::uint64_t hash = hash_at(target_ + at, target_size_ - at);
      // The next positions' heads and buckets, and first links, fetched
      // while this one is searched: a head kLinksAhead positions before its
      // link is fetched, that kLinksAhead positions before the walk.
      if (target_size_ - at >= kHashBytes + 2 * kLinksAhead) {
        const std::uint64_t next = hash_at(target_ + at + kLinksAhead, target_size_ - at - kLinksAhead);
        const std::uint64_t after = hash_at(target_ + at + 2 * kLinksAhead, target_size_ - at - 2 * kLinksAhead);
        source_chains_.prefetch(after);
        target_buckets_.prefetch(after);
        source_chains_.prefetch_chain(next);
      }
      Found& found = found_[q];
      found.searched = true;
      // Entries of other strings are passed only while that finds matches
      // longer than those of the cursors and diagonals (on random bytes
      // each passed entry is a read from far away that finds nothing), and
      // then still at a few positions in every kOthersProbe * kSourceStride.
      const int others = others_misses_ < kOthersMisses || at % (kOthersProbe * kSourceStride) < kSourceStride
                             ? kOtherStrings
                             : 0;
      const std::size_t cheap = longest_;  // the longest match before the walk
      bool passed = false, paid = false;
      int budget = kParseSourceDepth, read = budget;
      std::uint32_t position = source_chains_.first(hash, budget, others);
      while (position != kNoPosition && taken.kind == kTargetRead) {
        const bool behind = read - budget > 1;  // found past entries of other strings
        read = budget;
        const std::size_t length = consider(kSourceCopy, position, q, base, taken);
        passed = passed || behind;
        paid = paid || (behind && length > cheap);
        if (length > found.length) found = Found{kSourceCopy, position, static_cast<std::uint32_t>(length)};
        // A chain of short matches only (a common string) is not walked to its end.
        if (kParseSourceDepth - budget >= kShortChainDepth && found.length < kShortMatch) break;
        position = source_chains_.next(position, hash, budget, others);
      }
      passed = passed || (position == kNoPosition && read - budget > 0 && others > 0);
      others_misses_ = paid ? 0 : others_misses_ + (passed ? 1 : 0);
      for (std::size_t k = 0; k < kBucketSize && taken.kind == kTargetRead; ++k) {
        position = target_buckets_.at(hash, k);
        if (position == kNoPosition) break;
        if (position == kOtherString) continue;
        consider(kTargetCopy, position, q, base, taken);
      }
      // The output's chains hold the positions the source does not
      // hold: the rest is found there.
      if (longest_source_ < kSourceKnown) target_buckets_.insert(static_cast<std::uint32_t>(at), hash);
    }
    if (taken.kind != kTargetRead) break;
    // A search is fruitful when it finds a match that can save a byte; the
    // chance pairs of bytes that images sharing nothing offer do not count.
    misses_ = longest_ >= kFruitfulLength ? 0 : misses_ + 1;
  }

  write_block(base, base + q, taken);
  if (taken.kind == kTargetRead) return base + size;
  misses_ = 0;
  return base + q + taken.length;
}

// The long match from `at`, back into the literals as far as it goes.
void OptimalEncoder::emit_long(const Long& taken, std::size_t at) {
  std::uint64_t from = taken.from;
  std::size_t length = taken.length;
  const std::uint8_t* bytes = taken.kind != kTargetCopy ? source_ : target_;
  while (at > state_.literals && from > 0 && bytes[from - 1] == target_[at - 1]) {
    --from;
    --at;
    ++length;
  }
  emit(taken.kind, from, at, length);
}

// Writes the actions of the cheapest path through [base, end) but the
// literals at its end, or the lazy parse's actions from the same state where
// those come out smaller.
void OptimalEncoder::write_block(std::size_t base, std::size_t end, const Long& taken) {
  const State before = state_;
  const std::size_t written = out_.size();
  const std::size_t holes = holes_.size(), hole_bytes = hole_bytes_;
  const auto rewind = [&] {
    out_.resize(written);
    holes_.resize(holes);
    hole_bytes_ = hole_bytes;
  };
  const std::size_t stop = taken.kind != kTargetRead ? end + taken.length : end;
  // Each priced as the bytes it writes and the literals it leaves to write.
  const auto price = [&] {
    const std::size_t left = stop - state_.literals;
    return out_.size() - written + hole_bytes_ - hole_bytes + left +
           (left > 0 ? number_size(action_word(kTargetRead, left)) : 0);
  };
  const auto lazy = [&] {
    lazy_block(base, end);
    if (taken.kind != kTargetRead) emit_long(taken, end);
  };
  lazy();
  const std::size_t lazy_price = price();
  rewind();
  state_ = before;

  path_.clear();
  const Node* node = &nodes_[end - base];
  for (std::size_t k = end - base; k > 0;) {
    if (node->kind == kTargetRead) {
      node = node->from ? &copies_[k - 1] : &literals_[k - 1];
      --k;
    } else {
      path_.push_back(k);
      k = node->origin;
      node = &nodes_[k];
    }
  }
  for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
    const Node& node = copies_[*it];
    emit(node.kind, node.from, base + node.origin, *it - node.origin);
  }
  if (taken.kind != kTargetRead) emit_long(taken, end);
  if (price() <= lazy_price) return;
  // The lazy choice again (the output is not kept twice: literals written
  // before a block's first copy may be many).
  rewind();
  state_ = before;
  lazy();
}

// The lazy parse's choice at `at`: the match that saves the most over
// literals among the same position, the cursors and diagonals of what is
// written, and the longest chain match the parse found there, none past `end`.
void OptimalEncoder::lazy_consider(Match& best, std::uint64_t kind, std::uint64_t from, std::size_t at,
                                   std::size_t end) const {
  const std::size_t length = copy_length(source_, source_size_, target_, kind, from, at, end);
  if (length == 0) return;
  std::size_t cost = number_size(action_word(kind, length));
  if (kind == kSourceCopy) {
    cost += number_size(signed_number(static_cast<std::int64_t>(from - state_.source_cursor)));
  } else if (kind == kTargetCopy) {
    cost += number_size(signed_number(static_cast<std::int64_t>(from - state_.target_cursor)));
  }
  const std::int64_t saving = static_cast<std::int64_t>(length) - static_cast<std::int64_t>(cost);
  if (saving > best.saving || (saving == best.saving && length > best.length)) {
    best = Match{kind, from, length, saving};
  }
}

Match OptimalEncoder::lazy_best(std::size_t base, std::size_t at, std::size_t end) const {
  Match best;
  lazy_consider(best, kSourceRead, at, at, end);
  lazy_consider(best, kSourceCopy, state_.source_cursor, at, end);
  for (int d = 0; d < state_.diagonal_count; ++d) {
    const std::int64_t from = static_cast<std::int64_t>(at) + state_.diagonals[d];
    if (from >= 0) lazy_consider(best, kSourceCopy, static_cast<std::uint64_t>(from), at, end);
  }
  lazy_consider(best, kTargetCopy, state_.target_cursor, at, end);
  if (state_.target_diagonal != 0) {
    const std::int64_t from = static_cast<std::int64_t>(at) + state_.target_diagonal;
    if (from >= 0) lazy_consider(best, kTargetCopy, static_cast<std::uint64_t>(from), at, end);
  }
  if (target_size_ - at >= kHashBytes) {
    const std::uint64_t hash = hash_at(target_ + at, target_size_ - at);
    const Found& found = found_[at - base];
    if (found.searched) {
      if (found.length > 0) lazy_consider(best, found.kind, found.from, at, end);
    } else {  // where the parse stepped over, the chain walked here
      int budget = kSourceDepth;
      std::uint32_t position = source_chains_.first(hash, budget);
      while (position != kNoPosition) {
        lazy_consider(best, kSourceCopy, position, at, end);
        position = source_chains_.next(position, hash, budget);
      }
    }
    for (std::size_t k = 0; k < kBucketSize; ++k) {
      const std::uint32_t position = target_buckets_.at(hash, k);
      if (position == kNoPosition) break;
      if (position == kOtherString) continue;
      lazy_consider(best, kTargetCopy, position, at, end);
    }
  }
  return best;
}

// The lazy parse through [base, end) from the state written so far.
void OptimalEncoder::lazy_block(std::size_t base, std::size_t end) {
  std::size_t at = base;
  std::size_t misses = 0;
  while (at < end) {
    Match best = lazy_best(base, at, end);
    if (best.saving < kMinSaving) {
      at += std::min(kMaxSkipStep, 1 + 2 * (misses >> kSkipShift));
      ++misses;
      continue;
    }
    misses = 0;
    for (int step = 0; step < kMaxLazySteps && at + 1 < end; ++step) {
      const Match next = lazy_best(base, at + 1, end);
      if (next.saving <= best.saving + 1) break;
      ++at;
      best = next;
    }
    const std::uint8_t* bytes = best.kind == kTargetCopy ? target_ : source_;
    while (at > state_.literals && best.from > 0 && bytes[best.from - 1] == target_[at - 1]) {
      --best.from;
      --at;
      ++best.length;
    }
    emit(best.kind, best.from, at, best.length);
    at += best.length;
  }
}

std::size_t OptimalEncoder::run() {
  std::size_t at = 0;
  while (at < target_size_) at = parse_block(at);
  return state_.literals;
}

// Joins each action to the one before it where the two make one: a
// SourceRead after a SourceRead, a copy that goes on where the copy of its
// kind before it ended (offset 0). The optimal parse's blocks end at fixed
// positions and cut such actions in two; joined, the patch gives the same
// bytes and leaves the same cursors, in fewer bytes. In place over the
// patch's actions from `begin` (its own, whole; no CRC after them yet):
// what is written never passes what is still to read.
void join_actions(std::vector<std::uint8_t>& patch, std::size_t begin) {
  std::uint8_t* const data = patch.data();
  const std::size_t end = patch.size();
  std::size_t read = begin, write = begin;
  const auto number = [&] {
    const vnum::Number n = vnum::read(data + read, end - read);
    read += n.size;
    return n.value;
  };
  const auto put = [&](std::uint64_t value) {
    for (;;) {
      const std::uint8_t bits = value & 0x7F;
      value >>= 7;
      if (value == 0) {
        data[write++] = 0x80 | bits;
        return;
      }
      data[write++] = bits;
      --value;
    }
  };
  std::uint64_t kind = kTargetRead, length = 0, offset = 0;  // the action held back (length 0: none)
  const auto flush = [&] {
    if (length == 0) return;
    put(action_word(kind, length));
    if (kind == kSourceCopy || kind == kTargetCopy) put(offset);
    length = 0;
  };
  while (read < end) {
    const std::uint64_t word = number();
    const std::uint64_t next_kind = word & 3, next_length = (word >> 2) + 1;
    if (next_kind == kTargetRead) {
      flush();
      put(word);
      std::memmove(data + write, data + read, next_length);
      write += next_length;
      read += next_length;
      continue;
    }
    const std::uint64_t next_offset = next_kind == kSourceRead ? 0 : number();
    if (length != 0 && next_kind == kind && next_offset == signed_number(0)) {
      length += next_length;
      continue;
    }
    flush();
    kind = next_kind;
    length = next_length;
    offset = next_offset;
  }
  flush();
  patch.resize(write);
}

}  // namespace

void append_number(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (;;) {
    const std::uint8_t bits = value & 0x7F;
    value >>= 7;
    if (value == 0) {
      out.push_back(0x80 | bits);
      return;
    }
    out.push_back(bits);
    --value;
  }
}

std::vector<std::uint8_t> write_bps(Bytes source, Bytes target, std::string_view metadata, Parse parse) {
  std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
  append_number(out, source.size);
  append_number(out, target.size);
  append_number(out, metadata.size());
  out.insert(out.end(), metadata.begin(), metadata.end());
  const std::size_t actions = out.size();

  // The matched encoding, unless the images are too large to index; then
  // the in-place one when it is smaller.
  // A target the source begins with (the same image, or one cut short) is
  // one SourceRead, the fewest bytes a patch of it can hold: no index.
  const bool prefix = target.size <= source.size && common_length(source.data, target.data, target.size) == target.size;
  const bool indexed = !prefix && source.size <= kMaxIndexedSize && target.size <= kMaxIndexedSize;
  if (indexed) {
    std::size_t literals = target.size;  // where the literals at the end begin
    std::vector<OptimalEncoder::Hole> holes;
    {
      const SourceIndex source_chains = index_source(source);
      Sink patch(&out);
      if (parse == Parse::Lazy) {
        Encoder(source, target, source_chains, patch).run();
      } else {
        OptimalEncoder encoder(source, target, source_chains, out);
        literals = encoder.run();
        holes = std::move(encoder.holes_);
      }
    }
    if (!holes.empty()) {
      std::size_t size = out.size();
      for (const OptimalEncoder::Hole& hole : holes) size += hole.length;
      std::vector<std::uint8_t> full;
      full.reserve(size + (target.size - literals) + 32);
      std::size_t done = 0;
      for (const OptimalEncoder::Hole& hole : holes) {
        full.insert(full.end(), out.begin() + static_cast<std::ptrdiff_t>(done), out.begin() + static_cast<std::ptrdiff_t>(hole.at));
        full.insert(full.end(), target.data + hole.begin, target.data + hole.begin + hole.length);
        done = hole.at;
      }
      full.insert(full.end(), out.begin() + static_cast<std::ptrdiff_t>(done), out.end());
      out = std::move(full);
    }
    // Those written once the indexes are gone: on images that share nothing
    // they are most of the patch.
    if (literals < target.size) {
      out.reserve(out.size() + (target.size - literals) + 32);  // and the CRCs: no doubling
      append_number(out, action_word(kTargetRead, target.size - literals));
      out.insert(out.end(), target.data + literals, target.data + target.size);
    }
    if (parse == Parse::Optimal) join_actions(out, actions);
  }
  const std::size_t in_place =
      encode_in_place(source, target, nullptr, indexed ? out.size() - actions : SIZE_MAX);
  if (!indexed || in_place < out.size() - actions) {
    out.resize(actions);
    encode_in_place(source, target, &out);
  }

  append_le32(out, crc32(0, source.data, source.size));
  append_le32(out, crc32(0, target.data, target.size));
  append_le32(out, crc32(0, out.data(), out.size()));
  return out;
}

}  // namespace ovp::bps
