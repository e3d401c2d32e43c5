// The DJW and FGK decoders of VCDIFF sections: the worked examples of the
// format notes, the compressed sections of the xdelta3 vectors, every cut and
// every flipped bit of those payloads, hand-made DJW headers that are wrong in
// one way each, and (where xdelta3 is installed) patches it makes here of
// targets of several shapes, held to the same patches made without secondary
// compression.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/crc32.h"
#include "formats/vcdiff/secondary.h"
#include "tests/support.h"

namespace ovp::vcdiff {
namespace {

using test::Bytes;

// The target of vectors v12 and v13 (ABCD(20, 40)); their one ADD makes it
// the data section too.
constexpr std::string_view kAbcd40 = "cacdabdddbbaadabbdbdcdbdbaddacabcadbcdad";

// v12's data section after its size integer (28, U = 40): a DJW payload.
const Bytes kV12Payload = {0x50, 0x24, 0x06, 0x00, 0x00, 0x00, 0x60, 0xA1, 0xB3, 0x52, 0x44,
                           0xE3, 0xAF, 0x30, 0xBA, 0xB7, 0xCB, 0x13, 0xC6, 0x36, 0x03};
// v13's data section after its size integer (28, U = 40): an FGK payload.
const Bytes kV13Payload = {0xC6, 0x0C, 0x63, 0x64, 0x0C, 0xEB, 0xBB, 0xF7,
                           0x74, 0xE7, 0xDD, 0xF9, 0x3E, 0x7A, 0xDC, 0x01};

Bytes as_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Bits in reading order ('0' and '1'; anything else only for reading), packed
// the way the payloads are: the first bit of each byte lowest, the last byte
// filled with zero bits.
Bytes pack(std::string_view bits) {
  Bytes out;
  int used = 8;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    if (used == 8) {
      out.push_back(0);
      used = 0;
    }
    if (c == '1') out.back() |= static_cast<std::uint8_t>(1u << used);
    ++used;
  }
  return out;
}

bool djw(const Bytes& payload, Bytes& out, std::size_t size) {
  out.assign(size, 0xEE);
  return djw_decode(payload.data(), payload.size(), out.data(), out.size());
}

bool fgk(FgkModel& model, const Bytes& payload, Bytes& out, std::size_t size) {
  out.assign(size, 0xEE);
  return model.decode(payload.data(), payload.size(), out.data(), out.size());
}

// A compressed section of a vector file: where its payload starts (after the
// size integer) and ends, found by walking the window headers by hand, and
// what it decodes to, known from the same target encoded by xdelta3 with
// `-S none` (the same command otherwise), which stores the same sections raw.
struct VectorSection {
  const char* vector;
  const char* what;
  std::size_t payload_offset;
  std::size_t payload_size;
  std::size_t decoded_size;  // the size integer U
  std::uint32_t decoded_crc;
};

const std::filesystem::path kVectors = VECTORS_DIR;

// The payload of `s`, or empty when the vectors are not there.
Bytes payload_of(const VectorSection& s) {
  std::filesystem::path file = kVectors / s.vector / "patch.vcdiff";
  if (!std::filesystem::exists(file)) return {};
  Bytes patch = test::read_file(file.string());
  if (patch.size() < s.payload_offset + s.payload_size) return {};
  return Bytes(patch.begin() + static_cast<std::ptrdiff_t>(s.payload_offset),
               patch.begin() + static_cast<std::ptrdiff_t>(s.payload_offset + s.payload_size));
}

std::uint32_t crc_of(const Bytes& b) { return crc32(0, b.data(), b.size()); }

// Offsets: the file header (magic, version, indicator, ID, application
// header) and each window's header up to its sections come first; the
// payload starts one or two bytes into the section, after U.
const VectorSection kDjwSections[] = {
    // v03: header 15 bytes (app header "tgt//src/"), window header to 33;
    // data section 79 bytes at 33, U = 105 in one byte.
    {"v03_djw", "v03 data", 34, 78, 105, 0xe470c0a0},
    // v03 instructions: 99 bytes at 112 (after the data), U = 104.
    {"v03_djw", "v03 instructions", 113, 98, 104, 0x2099ec09},
    // v05: header 12 bytes (app header "tgt/"), data section 1608 bytes at
    // 26 with U = 2759 in two bytes (95 47); two tables, Z = 10.
    {"v05_djw9_nosrc", "v05 data", 28, 1606, 2759, 0x2c3233e6},
    // v05 instructions: 139 bytes at 1634, U = 152 in two bytes (81 18).
    {"v05_djw9_nosrc", "v05 instructions", 1636, 137, 152, 0x8124263d},
    // v07, three windows; each data and instructions section has a two-byte U.
    {"v07_multiwin_djw", "v07 window 0 data", 40, 431, 720, 0xfbed968d},
    {"v07_multiwin_djw", "v07 window 0 instructions", 473, 688, 943, 0x76397d0b},
    {"v07_multiwin_djw", "v07 window 1 data", 1718, 476, 801, 0xc57dae81},
    {"v07_multiwin_djw", "v07 window 1 instructions", 2196, 671, 906, 0x26f6957b},
    {"v07_multiwin_djw", "v07 window 2 data", 3444, 196, 318, 0xf7849fb3},
    {"v07_multiwin_djw", "v07 window 2 instructions", 3642, 304, 388, 0x93f0d016},
    // v12: header 6 bytes, window header 7 bytes, data section 22 bytes at 13.
    {"v12_tiny_djw", "v12 data", 14, 21, 40, 0x9abad510},
    // v16: header 6 bytes, window header to 16; data section 649 bytes with
    // U = 1184 (89 20); two tables, Z = 10, 119 sectors.
    {"v16_djw_2groups", "v16 data", 18, 647, 1184, 0x6256009b},
};

// ---------------------------------------------------------------------------
// DJW

TEST(DjwDecode, WorkedExampleWithOneTable) {
  Bytes out;
  ASSERT_TRUE(djw(kV12Payload, out, kAbcd40.size()));
  EXPECT_EQ(out, as_bytes(kAbcd40));
}

TEST(DjwDecode, VectorSectionsGiveTheStoredBytes) {
  for (const VectorSection& s : kDjwSections) {
    SCOPED_TRACE(s.what);
    Bytes payload = payload_of(s);
    if (payload.empty()) GTEST_SKIP() << "no vectors at " << kVectors;
    Bytes out;
    ASSERT_TRUE(djw(payload, out, s.decoded_size));
    EXPECT_EQ(crc_of(out), s.decoded_crc);
  }
}

TEST(DjwDecode, TwoTablesStartWithTheSecondTablesLetters) {
  // v16's first sectors use table 1, coded 0101 0100 0101 1001 ...: f e f j.
  Bytes payload = payload_of(kDjwSections[11]);
  if (payload.empty()) GTEST_SKIP() << "no vectors at " << kVectors;
  Bytes out;
  ASSERT_TRUE(djw(payload, out, 1184));
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "fefj");
}

// Every cut of a good payload is refused, and so are a byte left over and an
// empty section. (A size one byte off is not always a fault the bits show: the
// last code may be all zeros and fit in the padding, or another may.)
TEST(DjwDecode, EveryTruncationIsRefused) {
  std::vector<std::pair<std::string, std::pair<Bytes, std::size_t>>> cases = {
      {"v12 example", {kV12Payload, kAbcd40.size()}}};
  for (const VectorSection& s : kDjwSections) {
    Bytes payload = payload_of(s);
    if (!payload.empty()) cases.push_back({s.what, {payload, s.decoded_size}});
  }
  for (const auto& [what, c] : cases) {
    SCOPED_TRACE(what);
    const auto& [payload, size] = c;
    Bytes out;
    for (std::size_t n = 0; n < payload.size(); ++n) {
      EXPECT_FALSE(djw(test::cut(payload, n), out, size)) << "cut to " << n;
    }
    EXPECT_FALSE(djw(payload, out, 0));
    Bytes longer = payload;
    longer.push_back(0);
    EXPECT_FALSE(djw(longer, out, size)) << "a byte left over";
  }
}

// A flipped bit is refused or gives other bytes, and never anything worse
// (the sanitizer build watches the reads and writes).
TEST(DjwDecode, FlippedBitsAreRefusedOrGiveOtherBytes) {
  std::vector<std::pair<Bytes, std::size_t>> cases = {{kV12Payload, kAbcd40.size()}};
  for (const VectorSection& s : {kDjwSections[2], kDjwSections[11]}) {
    Bytes payload = payload_of(s);
    if (!payload.empty()) cases.push_back({payload, s.decoded_size});
  }
  for (const auto& [payload, size] : cases) {
    Bytes good;
    ASSERT_TRUE(djw(payload, good, size));
    Bytes out;
    for (std::size_t bit = 0; bit < payload.size() * 8; ++bit) {
      Bytes flipped = payload;
      flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      if (djw(flipped, out, size)) {
        EXPECT_NE(out, good) << "bit " << bit;
      }
    }
  }
}

// Hand-made payloads, bits in reading order. One table, U = 4, "abcd":
//   000 (G = 1) 0101 (C = 12), code-length lengths R1 1, R2 2, symbol 2 3,
//   symbol 11 3 (codes 0, 10, 110, 111); the byte lengths 97 zeros (runs
//   R1 R2 R1 R1 R1 R2), symbol 11 (list position 10: 2) for 'a', R1 R1 (3
//   more 2s), symbol 2 (position 1: 0), 154 zeros; then a b c d as 00 01 10 11.
constexpr const char* kOneTableHeader = "000 0101 0001 0010 0011 0000 0000 0000 0000 0000 0000 0000 0000 0011";
constexpr const char* kOneTableLengths = "0 10 0 0 0 10  111  0 0  110  10 10 0 10 10 0 0";
constexpr const char* kOneTableData = "00 01 10 11";

// Two tables, Z = 5, U = 7, "abcdadc":
//   001 (G = 2) 00000 (Z = 5) 1000 (C = 15), code-length lengths 2 2 3 3,
//   then 0 up to symbol 11 at 3 and symbol 14 at 3: R1 00, R2 01, symbol 2
//   100, symbol 3 101, symbol 11 110, symbol 14 111.
//   Table 0 as in the one-table case (a b c d at 2 bits), its last run
//   leaving the digit weight at 7. Table 1: 97 places skipped (zeros in
//   table 0), then symbol 14 (1 for 'a'), symbol 3 (2 for 'b'), symbol 11
//   (3 for 'c'), R1 (one more 3 for 'd'); the rest skipped.
//   Selector lengths R1 1, R2 2, symbol 2 2 (codes 0, 10, 11); selectors
//   11 11: table 1, then table 0.
//   Sector 0 with table 1 (a 0, b 10, c 110, d 111): a b c d a; sector 1
//   with table 0: d c.
constexpr const char* kTwoTableHeader =
    "001 00000 1000  0010 0010 0011 0011 0000 0000 0000 0000 0000 0000 0000 0011 0000 0000 0011";
constexpr const char* kTable0 = "00 01 00 00 00 01  110  00 00  100  01 01 00 01 01 00 00";
constexpr const char* kTable1 = "111 101 110 00";
constexpr const char* kSelectorLengths = "001 010 010";
constexpr const char* kSelectors = "11 11";
constexpr const char* kTwoTableData = "0 10 110 111 0  11 10";

std::string join(std::initializer_list<const char*> parts) {
  std::string s;
  for (const char* p : parts) s += std::string(p) + " ";
  return s;
}

TEST(DjwDecode, HandMadeTablesAndSectors) {
  Bytes out;
  ASSERT_TRUE(djw(pack(join({kOneTableHeader, kOneTableLengths, kOneTableData})), out, 4));
  EXPECT_EQ(out, as_bytes("abcd"));
  ASSERT_TRUE(djw(pack(join({kTwoTableHeader, kTable0, kTable1, kSelectorLengths, kSelectors, kTwoTableData})),
                  out, 7));
  EXPECT_EQ(out, as_bytes("abcdadc"));
}

TEST(DjwDecode, MalformedHeadersAreRefused) {
  struct Case {
    const char* what;
    std::string bits;
    std::size_t size;
  };
  const std::string one = kOneTableHeader;
  const std::string lengths = kOneTableLengths;
  const std::string data = kOneTableData;
  const std::string two = kTwoTableHeader;
  const std::string tail1 = join({kTable1, kSelectorLengths, kSelectors, kTwoTableData});
  const Case cases[] = {
      {"code-length code incomplete, its codes enough for the lengths: R1 1, R2 2, symbol 2 4, symbol 11 3",
       "000 0101 0001 0010 0100 0000 0000 0000 0000 0000 0000 0000 0000 0011"
       "0 10 0 0 0 10  110  0 0  1110  10 10 0 10 10 0 0" + data, 4},
      {"code-length code over-full: R1 1, R2 1, symbol 2 3, symbol 11 3",
       "000 0101 0001 0001 0011 0000 0000 0000 0000 0000 0000 0000 0000 0011" + lengths + data, 4},
      {"code-length code of one symbol: R1 1 and nothing else",
       "000 0000 0001 0000 0000 0000 0000 0000 0000  0 0 0 0 0 0 0 0", 4},
      {"code-length code without symbols", "000 1111" + std::string(22 * 4, '0') + lengths + data, 4},
      {"byte lengths: runs R2 R2 ... of 2, 4, ... 256 zeros, past the 256 places",
       one + "10 10 10 10 10 10 10 10 10" + data, 4},
      {"byte lengths: 256 zeros, a table without bytes", one + "10 0 0 0 0 0 0 0" + data, 4},
      {"byte table incomplete, its codes enough for the bytes: a b c at 2 bits only",
       one + "0 10 0 0 0 10  111  10  110  0 0 10 10 10 0 0  00 01 10 00", 4},
      {"byte table over-full: a b c d e at 2 bits",
       one + "0 10 0 0 0 10  111  10 0  110  0 10 0 10 10 0 0" + data, 4},
      {"nonzero padding after the last byte", one + lengths + data + " 0000 0001", 4},
      {"a whole byte left over", one + lengths + data + " 0000 0000 0000 0000", 4},
      {"second table: a run of 128 with 4 places left to fill",
       two + kTable0 + "00" + join({kSelectorLengths, kSelectors, kTwoTableData}), 7},
      {"second table: a run of 2 for its last place, one left when the tables are full",
       two + kTable0 + "111 101 110 01" + join({kSelectorLengths, kSelectors, kTwoTableData}), 7},
      {"second table over-full: d at 2 bits instead of 3",
       two + kTable0 + "111 101 110 100" + join({kSelectorLengths, kSelectors, kTwoTableData}), 7},
      {"selector code incomplete, its codes enough for the selectors: lengths 1 2 3",
       two + kTable0 + kTable1 + " 001 010 011  110 110 " + kTwoTableData, 7},
      {"selector code over-full: lengths 1 1 2",
       two + kTable0 + kTable1 + " 001 001 010 " + kSelectors + " " + kTwoTableData, 7},
      {"selectors: a run of 1 then 4, with 2 sectors",
       two + kTable0 + kTable1 + " " + kSelectorLengths + " 0 10 " + kTwoTableData, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    EXPECT_FALSE(djw(pack(c.bits), out, c.size));
  }
}

// ---------------------------------------------------------------------------
// FGK

TEST(FgkDecode, WorkedExample) {
  FgkModel model;
  Bytes out;
  ASSERT_TRUE(fgk(model, kV13Payload, out, kAbcd40.size()));
  EXPECT_EQ(out, as_bytes(kAbcd40));
}

// v04: header 15 bytes, window header to 33; data section 88 bytes at 33,
// U = 105 in one byte.
const VectorSection kV04Data = {"v04_fgk", "v04 data", 34, 87, 105, 0xe470c0a0};

// v14: window 0 stores its 16384 data bytes raw at 28 (header 12 bytes,
// window header 16) and 4 instruction bytes; window 1's three sections are
// compressed, each with a two-byte U. The data model has seen window 0's
// data; the other two start fresh (window 0 had fewer than 10 bytes of them).
const VectorSection kV14RawData = {"v14_fgk_resync", "v14 window 0 data (raw)", 28, 16384, 16384, 0x164e6fa9};
const VectorSection kV14Data = {"v14_fgk_resync", "v14 window 1 data", 16435, 10024, 12701, 0x51b5d2e5};
const VectorSection kV14Instructions = {"v14_fgk_resync", "v14 window 1 instructions", 26461, 1295, 1704,
                                        0xe2ab2918};
const VectorSection kV14Addresses = {"v14_fgk_resync", "v14 window 1 addresses", 27758, 1672, 1698, 0x132009e1};

TEST(FgkDecode, VectorSectionsGiveTheStoredBytes) {
  for (const VectorSection& s : {kV04Data, kV14Instructions, kV14Addresses}) {
    SCOPED_TRACE(s.what);
    Bytes payload = payload_of(s);
    if (payload.empty()) GTEST_SKIP() << "no vectors at " << kVectors;
    FgkModel model;
    Bytes out;
    ASSERT_TRUE(fgk(model, payload, out, s.decoded_size));
    EXPECT_EQ(crc_of(out), s.decoded_crc);
  }
}

// The data of v14's second window decodes only after the first window's raw
// data (every byte value, so the last unseen one too) went through the model.
TEST(FgkDecode, StoredSectionsKeepTheModelInStep) {
  Bytes raw = payload_of(kV14RawData);
  Bytes payload = payload_of(kV14Data);
  if (raw.empty() || payload.empty()) GTEST_SKIP() << "no vectors at " << kVectors;
  ASSERT_EQ(crc_of(raw), kV14RawData.decoded_crc);
  Bytes out;
  FgkModel fresh;
  if (fgk(fresh, payload, out, kV14Data.decoded_size)) {
    EXPECT_NE(crc_of(out), kV14Data.decoded_crc);
  }

  FgkModel model;
  model.update(raw.data(), raw.size());
  FgkModel before = model;  // a copy keeps the state before the window
  ASSERT_TRUE(fgk(model, payload, out, kV14Data.decoded_size));
  EXPECT_EQ(crc_of(out), kV14Data.decoded_crc);
  // The model has moved on: the same payload again no longer gives the same
  // bytes; the copy still does, and so does a model assigned from it.
  if (fgk(model, payload, out, kV14Data.decoded_size)) {
    EXPECT_NE(crc_of(out), kV14Data.decoded_crc);
  }
  FgkModel assigned;
  assigned = before;
  ASSERT_TRUE(fgk(before, payload, out, kV14Data.decoded_size));
  EXPECT_EQ(crc_of(out), kV14Data.decoded_crc);
  ASSERT_TRUE(fgk(assigned, payload, out, kV14Data.decoded_size));
  EXPECT_EQ(crc_of(out), kV14Data.decoded_crc);
}

// The same model over one section or the same bytes fed by `update`.
TEST(FgkDecode, UpdateMatchesDecoding) {
  FgkModel decoded;
  Bytes out;
  ASSERT_TRUE(fgk(decoded, kV13Payload, out, kAbcd40.size()));
  FgkModel updated;
  Bytes abcd = as_bytes(kAbcd40);
  updated.update(abcd.data(), abcd.size());
  // Both read the same bits the same way.
  for (const Bytes& next : {pack("0"), pack("1"), pack("00"), pack("01"), pack("10"), pack("11"), kV13Payload}) {
    FgkModel a = decoded;
    FgkModel b = updated;
    Bytes out_a;
    Bytes out_b;
    std::size_t size = next.size() == 1 ? 1 : kAbcd40.size();
    bool ok_a = fgk(a, next, out_a, size);
    bool ok_b = fgk(b, next, out_b, size);
    EXPECT_EQ(ok_a, ok_b);
    if (ok_a && ok_b) {
      EXPECT_EQ(out_a, out_b);
    }
  }
}

TEST(FgkDecode, HandMadePayloads) {
  struct Case {
    const char* what;
    const char* bits;
    std::size_t size;
    const char* decoded;  // nullptr: refused
  };
  const Case cases[] = {
      // The first byte is an 8-bit index among all 256 values: 99, 'c'.
      {"one byte, no padding", "01100011", 1, "c"},
      {"a byte left over", "01100011 00000000", 1, nullptr},
      // Then the tree is (NYT c): 1 is 'c'.
      {"a seen byte by its path", "01100011 1", 2, "cc"},
      {"nonzero padding", "01100011 1 0000001", 2, nullptr},
      {"no bits for the second byte", "01100011", 2, nullptr},
      // 0 is the NYT leaf; 255 values are unseen, so index 255 is past them.
      {"an index past the unseen values", "01100011 0 11111111", 2, nullptr},
      {"the last index of the unseen values", "01100011 0 11111110", 2, "c\xff"},
      {"more bytes asked for than coded", "01100011 1 000000", 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FgkModel model;
    Bytes out;
    bool ok = fgk(model, pack(c.bits), out, c.size);
    if (c.decoded == nullptr) {
      EXPECT_FALSE(ok);
    } else {
      ASSERT_TRUE(ok);
      EXPECT_EQ(out, as_bytes(c.decoded));
    }
  }
}

TEST(FgkDecode, EveryTruncationIsRefused) {
  std::vector<std::pair<std::string, std::pair<Bytes, std::size_t>>> cases = {
      {"v13 example", {kV13Payload, kAbcd40.size()}}};
  for (const VectorSection& s : {kV04Data, kV14Instructions, kV14Addresses}) {
    Bytes payload = payload_of(s);
    if (!payload.empty()) cases.push_back({s.what, {payload, s.decoded_size}});
  }
  for (const auto& [what, c] : cases) {
    SCOPED_TRACE(what);
    const auto& [payload, size] = c;
    Bytes out;
    for (std::size_t n = 0; n < payload.size(); ++n) {
      FgkModel model;
      EXPECT_FALSE(fgk(model, test::cut(payload, n), out, size)) << "cut to " << n;
    }
    FgkModel empty;
    EXPECT_FALSE(fgk(empty, payload, out, 0));
    Bytes longer = payload;
    longer.push_back(0);
    FgkModel model;
    EXPECT_FALSE(fgk(model, longer, out, size)) << "a byte left over";
  }
}

TEST(FgkDecode, FlippedBitsAreRefusedOrGiveOtherBytes) {
  std::vector<std::pair<Bytes, std::size_t>> cases = {{kV13Payload, kAbcd40.size()}};
  Bytes v04 = payload_of(kV04Data);
  if (!v04.empty()) cases.push_back({v04, kV04Data.decoded_size});
  for (const auto& [payload, size] : cases) {
    Bytes good;
    FgkModel first;
    ASSERT_TRUE(fgk(first, payload, good, size));
    Bytes out;
    for (std::size_t bit = 0; bit < payload.size() * 8; ++bit) {
      Bytes flipped = payload;
      flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      FgkModel model;
      if (fgk(model, flipped, out, size)) {
        EXPECT_NE(out, good) << "bit " << bit;
      }
    }
  }
}


// ---------------------------------------------------------------------------
// Patches made by xdelta3 here

#ifndef _WIN32

// One section of a window as stored: compressed or not, and its bytes
// (after the size integer U when compressed).
struct StoredSection {
  bool compressed = false;
  std::uint64_t size = 0;  // U, or the stored length
  Bytes bytes;
};
using StoredWindow = std::array<StoredSection, 3>;  // data, instructions, addresses

bool read_varint(const Bytes& b, std::size_t& at, std::uint64_t& v) {
  v = 0;
  for (int i = 0; i < 9 && at < b.size(); ++i) {
    std::uint8_t c = b[at++];
    v = v << 7 | (c & 0x7F);
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

// The windows' sections, found from the window headers; false on anything
// this walk does not expect of xdelta3's output.
bool stored_windows(const Bytes& b, std::vector<StoredWindow>& windows) {
  constexpr std::uint8_t kSecondary = 1, kAppHeader = 4, kCopyWindow = 3, kChecksum = 4;
  std::size_t at = 5;
  if (b.size() < at) return false;
  const std::uint8_t header = b[4];
  std::uint64_t v = 0;
  if (header & kSecondary) ++at;
  if (header & kAppHeader) {
    if (!read_varint(b, at, v)) return false;
    at += v;
  }
  while (at < b.size()) {
    const std::uint8_t window = b[at++];
    if (window & kCopyWindow) {
      if (!read_varint(b, at, v) || !read_varint(b, at, v)) return false;
    }
    if (!read_varint(b, at, v) || !read_varint(b, at, v) || at >= b.size()) return false;
    const std::uint8_t delta = b[at++];
    std::array<std::uint64_t, 3> lengths{};
    for (auto& l : lengths) {
      if (!read_varint(b, at, l)) return false;
    }
    if (window & kChecksum) at += 4;
    StoredWindow w;
    for (int k = 0; k < 3; ++k) {
      if (at > b.size() || lengths[k] > b.size() - at) return false;
      std::size_t end = at + lengths[k];
      w[k].compressed = (delta >> k) & 1;
      w[k].size = lengths[k];
      if (w[k].compressed && !read_varint(b, at, w[k].size)) return false;
      w[k].bytes.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(end));
      at = end;
    }
    windows.push_back(w);
  }
  return at == b.size();
}

Bytes xdelta3_encode(const test::TempDir& dir, const Bytes& target, const std::string& options) {
  test::write_file(dir.path("tgt"), target);
  const std::string command =
      "cd '" + dir.root() + "' && '" + test::xdelta3_path() + "' -e -f -A= -n " + options + " tgt patch";
  if (std::system(command.c_str()) != 0) return {};
  return test::read_file(dir.path("patch"));
}

// `n` bytes, each one of `alphabet`'s, chosen by the top bits of an LCG.
Bytes letters(std::size_t n, std::uint32_t seed, std::string_view alphabet) {
  Bytes b = test::lcg_bytes(n, seed);
  for (auto& c : b) c = static_cast<std::uint8_t>(alphabet[c % alphabet.size()]);
  return b;
}

// All 256 values, few of them often: the AND of two random bytes.
Bytes skewed(std::size_t n, std::uint32_t seed) {
  Bytes a = test::lcg_bytes(n, seed);
  Bytes b = test::lcg_bytes(n, seed + 1);
  for (std::size_t i = 0; i < n; ++i) a[i] &= b[i];
  return a;
}

// Runs of 60 letters from one half of the alphabet, then the other.
Bytes blocks(std::size_t n, std::uint32_t seed) {
  Bytes b;
  for (std::uint32_t i = 0; b.size() < n; ++i) {
    Bytes run = letters(60, seed + i, i % 2 ? "ABCDEFGHIJKLMNOP" : "abcdefghijklmnop");
    b.insert(b.end(), run.begin(), run.end());
  }
  b.resize(n);
  return b;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every compressed section decodes to the section xdelta3 stores when told
// to compress nothing; FGK with one model per section kind for the file,
// fed the raw sections of 10 bytes or more.
TEST(XdeltaSections, DecodeToTheSectionsStoredRaw) {
  OVP_NEED_XDELTA3();
  const std::string kText = "the quick brown fox jumps over the lazy dog\n";
  struct Case {
    const char* what;
    Bytes target;
    const char* options;
  };
  const Case cases[] = {
      {"text, one table", letters(20000, 1, kText), "-S djw"},
      {"text, several tables for data and instructions", letters(60000, 2, kText), "-S djw9"},
      {"letters in blocks, several tables", blocks(50000, 3), "-S djw9"},
      {"skewed bytes, long codes, several tables", skewed(60000, 4), "-S djw9"},
      {"four letters, few bytes to share out", letters(40000, 5, "abcd"), "-S djw9"},
      {"text over three windows", letters(40000, 6, kText), "-W 16384 -S djw"},
      {"FGK on text", letters(20000, 7, kText), "-S fgk"},
      {"FGK on skewed bytes, every value seen", skewed(30000, 8), "-S fgk"},
      {"FGK over windows: random bytes stored raw, then text",
       concat(test::lcg_bytes(16384, 9), letters(16384, 10, kText)), "-W 16384 -S fgk"},
      {"FGK over windows of skewed bytes", skewed(50000, 11), "-W 16384 -S fgk"},
  };
  constexpr std::size_t kModelledSize = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    std::string raw_options = c.options;
    raw_options.replace(raw_options.find("-S "), std::string::npos, "-S none");
    std::vector<StoredWindow> raw;
    std::vector<StoredWindow> packed;
    ASSERT_TRUE(stored_windows(xdelta3_encode(dir, c.target, raw_options), raw));
    ASSERT_TRUE(stored_windows(xdelta3_encode(dir, c.target, c.options), packed));
    ASSERT_EQ(raw.size(), packed.size());
    const bool is_fgk = std::string_view(c.options).find("fgk") != std::string_view::npos;
    std::array<FgkModel, 3> models;
    int compressed = 0;
    for (std::size_t w = 0; w < raw.size(); ++w) {
      for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("window " + std::to_string(w) + " section " + std::to_string(k));
        const StoredSection& want = raw[w][k];
        const StoredSection& got = packed[w][k];
        ASSERT_FALSE(want.compressed);
        if (!got.compressed) {
          EXPECT_EQ(got.bytes, want.bytes);
          if (is_fgk && got.bytes.size() >= kModelledSize) models[k].update(got.bytes.data(), got.bytes.size());
          continue;
        }
        ++compressed;
        ASSERT_EQ(got.size, want.bytes.size());
        Bytes out;
        bool ok = is_fgk ? fgk(models[k], got.bytes, out, want.bytes.size()) : djw(got.bytes, out, want.bytes.size());
        ASSERT_TRUE(ok);
        EXPECT_EQ(out, want.bytes);
      }
    }
    EXPECT_GT(compressed, 0) << "xdelta3 compressed no section";
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace ovp::vcdiff
