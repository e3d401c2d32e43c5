// The VCDIFF reader: the committed vectors, patches made here by the
// installed xdelta3 with every option that changes the bytes (its own decoder
// as the second reference), cuts, flipped bytes and a table of broken files.
#include "formats/vcdiff/vcdiff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/patch.h"
#include "tests/support.h"

namespace ovp {
namespace {

using test::Bytes;

const PatchFormat& vcdiff_format() { return *patch_format("VCDIFF"); }

ovp::Bytes view(const Bytes& bytes) { return ovp::Bytes{bytes.data(), bytes.size()}; }

// Reads and applies `patch` to `source` through the seam: the first problem
// found, and the target in `out`.
Problem read_and_apply(const Bytes& patch, const Bytes& source, Bytes& out) {
  const PatchFacts facts = vcdiff_format().read(view(patch));
  out.clear();
  if (!facts.problem.ok()) return facts.problem;
  return vcdiff_format().apply(facts, view(patch), view(source), out);
}

std::string vector_dir(const std::string& name) { return std::string(VCDIFF_VECTORS_DIR) + "/" + name; }

Bytes read_or_empty(const std::string& path) { return test::file_exists(path) ? test::read_file(path) : Bytes{}; }

// Runs xdelta3 in `dir` with `args`; true when it exits 0.
// (For tests that begin with OVP_NEED_XDELTA3().)
bool xdelta3(const test::TempDir& dir, std::vector<std::string> args, std::string* err = nullptr) {
  const std::string program = test::xdelta3_path();
  if (program.empty()) return false;
  const test::Outcome outcome = test::run_process(program, args, dir.root());
  if (err) *err = outcome.err;
  return outcome.status == 0;
}

// ---------------------------------------------------------------------------
// The committed vectors.

struct Vector {
  const char* name;
  std::uint64_t windows;
  const char* compressor;
  const char* target_name;  // from the application header
  const char* source_name;
  bool checksums;
};

TEST(VcdiffVectors, DecodeToTheirTargets) {
  const Vector vectors[] = {
      {"v01_none", 1, "", "tgt", "src", true},
      {"v02_lzma", 1, "LZMA", "tgt", "src", true},
      {"v03_djw", 1, "DJW", "tgt", "src", true},
      {"v04_fgk", 1, "FGK", "tgt", "src", true},  // raw sections fed through the model
      {"v05_djw9_nosrc", 1, "DJW", "tgt", "", true},
      {"v06_noapp_nocksum", 1, "DJW", "", "", false},
      {"v07_multiwin_djw", 3, "DJW", "tgt", "src", true},
      {"v08_multiwin_lzma", 3, "LZMA", "tgt", "src", true},
      {"v09_selfcopy", 1, "", "tgt", "", true},
      {"v10_empty", 1, "", "tgt", "src", true},
      {"v11_identical", 1, "", "tgt", "src", true},
      {"v12_tiny_djw", 1, "DJW", "", "", false},
      {"v13_tiny_fgk", 1, "FGK", "", "", false},
      {"v14_fgk_resync", 2, "FGK", "tgt", "", true},  // xdelta3 -d itself fails on it
      {"v15_default", 1, "LZMA", "tgt", "src", true},
      {"v16_djw_2groups", 1, "DJW", "", "", false},
      {"v17_lzma_late_start", 2, "LZMA", "tgt", "src", true},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    const Bytes patch = test::read_file(vector_dir(v.name) + "/patch.vcdiff");
    const Bytes source = read_or_empty(vector_dir(v.name) + "/src");
    const Bytes target = test::read_file(vector_dir(v.name) + "/tgt");
    ASSERT_TRUE(vcdiff_format().bid(view(patch)));
    const PatchFacts facts = vcdiff_format().read(view(patch));
    ASSERT_EQ(facts.problem.reason, Reason::None);
    EXPECT_EQ(facts.format, patch_format("VCDIFF"));
    EXPECT_TRUE(facts.has_target_size);
    EXPECT_EQ(facts.target_size, target.size());
    EXPECT_EQ(facts.pieces, v.windows);
    EXPECT_EQ(fact_value(facts, "compressor"), *v.compressor ? v.compressor : "none");
    EXPECT_EQ(fact_value(facts, "target_name"), v.target_name);
    EXPECT_EQ(fact_value(facts, "source_name"), v.source_name);
    EXPECT_EQ(facts.identifies_source, v.checksums);
    EXPECT_FALSE(facts.has_source_size);
    Bytes out;
    EXPECT_EQ(vcdiff_format().apply(facts, view(patch), view(source), out).reason, Reason::None);
    EXPECT_TRUE(out == target);
  }
}

TEST(VcdiffVectors, DescriptionNamesSourceAndTarget) {
  const Bytes patch = test::read_file(vector_dir("v01_none") + "/patch.vcdiff");
  EXPECT_EQ(vcdiff_format().read(view(patch)).description, "src to tgt");
  const Bytes no_source = test::read_file(vector_dir("v09_selfcopy") + "/patch.vcdiff");
  EXPECT_EQ(vcdiff_format().read(view(no_source)).description, "tgt");
  const Bytes none = test::read_file(vector_dir("v06_noapp_nocksum") + "/patch.vcdiff");
  EXPECT_EQ(vcdiff_format().read(view(none)).description, "");
}

TEST(VcdiffAppHeader, SplitsAtTheFirstThreeSlashes) {
  struct Case {
    const char* header;
    bool usable;
    const char* target;
    const char* source;
  } cases[] = {
      {"t1//s1/", true, "t1", "s1"},
      {"tgt/", true, "tgt", ""},
      {"t1.gz/G/s1.gz/G", true, "t1.gz", "s1.gz"},
      {"a/b/c/d/e", true, "a", "c"},  // the fourth field keeps the rest
      {"a/b/c", false, "", ""},       // three fields
      {"plain", false, "", ""},       // one field
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    std::string target, source;
    EXPECT_EQ(vcdiff::split_app_header(c.header, target, source), c.usable);
    if (c.usable) {
      EXPECT_EQ(target, c.target);
      EXPECT_EQ(source, c.source);
    }
  }
}

// Adler-32 a byte at a time, as defined.
std::uint32_t adler32_model(const Bytes& bytes, std::size_t size) {
  std::uint64_t a = 1, b = 0;
  for (std::size_t i = 0; i < size; ++i) {
    a = (a + bytes[i]) % 65521;
    b = (b + a) % 65521;
  }
  return static_cast<std::uint32_t>(b << 16 | a);
}

TEST(VcdiffAdler32, KnownValuesAndTheModelAtEveryBlockEdge) {
  const std::string digits = "123456789";
  EXPECT_EQ(vcdiff::adler32(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()), 0x091E01DEu);
  EXPECT_EQ(vcdiff::adler32(nullptr, 0), 1u);
  // Random bytes and all 0xFF (the largest sums), at lengths around the
  // 32-byte blocks and the runs between reductions.
  for (const Bytes& bytes : {test::lcg_bytes(200000, 5), Bytes(200000, 0xFF)}) {
    for (std::size_t size : {1, 31, 32, 33, 5535, 5536, 5537, 5552, 5553, 11072, 11073, 200000}) {
      SCOPED_TRACE(size);
      EXPECT_EQ(vcdiff::adler32(bytes.data(), size), adler32_model(bytes, size));
    }
    // Continued in pieces that do not fall on blocks.
    std::uint32_t pieces = 1;
    for (std::size_t at = 0; at < bytes.size(); at += 7777)
      pieces = vcdiff::adler32(bytes.data() + at, std::min<std::size_t>(7777, bytes.size() - at), pieces);
    EXPECT_EQ(pieces, adler32_model(bytes, bytes.size()));
  }
}

// ---------------------------------------------------------------------------
// Broken files, made from small valid ones.

// The worked example of a tiny patch: VCD_SOURCE, 30-byte copy window, no
// secondary compressor, no application header, no checksum; 58-byte target.
const Bytes kTinySource = [] {
  const std::string s = "the quick brown fox jumps over";
  return Bytes(s.begin(), s.end());
}();
const Bytes kTinyTarget = [] {
  const std::string s = "the quick brown cat jumps over; over; over; over; zzzzzzzz";
  return Bytes(s.begin(), s.end());
}();
const Bytes kTinyPatch = {0xD6, 0xC3, 0xC4, 0x00, 0x00, 0x01, 0x1E, 0x00, 0x15, 0x3A, 0x00, 0x05, 0x08, 0x03, 0x63,
                          0x61, 0x74, 0x3B, 0x7A, 0x20, 0x04, 0x1B, 0x02, 0x13, 0x13, 0x00, 0x08, 0x00, 0x13, 0x37};

// The same with the window's Adler-32 (75 AF 15 BA).
Bytes tiny_with_checksum() {
  Bytes p(kTinyPatch.begin(), kTinyPatch.begin() + 14);
  p[5] = 0x05;
  p[8] = 0x19;
  for (std::uint8_t b : {0x75, 0xAF, 0x15, 0xBA}) p.push_back(b);
  p.insert(p.end(), kTinyPatch.begin() + 14, kTinyPatch.end());
  return p;
}

// `patch` with bytes [at, at + erase) replaced by `insert`.
Bytes edit(Bytes patch, std::size_t at, std::size_t erase, const Bytes& insert) {
  patch.erase(patch.begin() + at, patch.begin() + at + erase);
  patch.insert(patch.begin() + at, insert.begin(), insert.end());
  return patch;
}

TEST(VcdiffTiny, DecodesTheWorkedExample) {
  Bytes out;
  EXPECT_EQ(read_and_apply(kTinyPatch, kTinySource, out).reason, Reason::None);
  EXPECT_TRUE(out == kTinyTarget);
  EXPECT_EQ(read_and_apply(tiny_with_checksum(), kTinySource, out).reason, Reason::None);
  EXPECT_TRUE(out == kTinyTarget);
}

TEST(VcdiffTiny, BrokenFilesAreRefusedWithTheirReason) {
  const Bytes ok = kTinyPatch;
  const Bytes checked = tiny_with_checksum();
  struct Case {
    const char* what;
    Bytes patch;
    Reason reason;
  } cases[] = {
      {"magic off by one bit", test::with_byte(ok, 1, 0xC2), Reason::Malformed},
      {"version 1", test::with_byte(ok, 3, 0x01), Reason::Unsupported},
      {"header indicator bit 3", test::with_byte(ok, 4, 0x08), Reason::Malformed},
      {"custom code table", edit(ok, 4, 1, {0x02, 0x00}), Reason::Unsupported},
      {"secondary compressor 03", edit(ok, 4, 1, {0x01, 0x03}), Reason::Unsupported},
      {"secondary indicator, then the file ends", Bytes{0xD6, 0xC3, 0xC4, 0x00, 0x01}, Reason::Truncated},
      {"application header longer than the file", edit(ok, 4, 1, {0x04, 0x7F}), Reason::Truncated},
      {"header and no window", Bytes{0xD6, 0xC3, 0xC4, 0x00, 0x00}, Reason::Truncated},
      {"window indicator bit 3", test::with_byte(ok, 5, 0x09), Reason::Malformed},
      {"both VCD_SOURCE and VCD_TARGET", test::with_byte(ok, 5, 0x03), Reason::Malformed},
      {"VCD_TARGET before any output", test::with_byte(ok, 5, 0x02), Reason::Malformed},
      {"delta length one short", test::with_byte(ok, 8, 0x14), Reason::Malformed},
      {"delta length past the file", test::with_byte(ok, 8, 0x16), Reason::Truncated},
      {"target length one short", test::with_byte(ok, 9, 0x39), Reason::Malformed},
      {"target length one long", test::with_byte(ok, 9, 0x3B), Reason::Malformed},
      {"target window of 64 MiB + 1", edit(ok, 8, 2, {0x18, 0xA0, 0x80, 0x80, 0x01}), Reason::TooLarge},
      {"copy window offset and length past 64 bits",
       edit(ok, 6, 2, {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80,
                       0x80, 0x80, 0x80, 0x00}),
       Reason::Malformed},
      {"delta indicator without a compressor", test::with_byte(ok, 10, 0x01), Reason::Malformed},
      {"delta indicator bit 3", test::with_byte(ok, 10, 0x08), Reason::Malformed},
      {"data section one longer, instructions one shorter", edit(ok, 11, 2, {0x06, 0x07}), Reason::Malformed},
      {"copy address past here", test::with_byte(ok, 29, 0x7F), Reason::Malformed},
      {"copy from the source into the output", test::with_byte(ok, 28, 0x14), Reason::Malformed},
      {"ADD longer than the data section", test::with_byte(ok, 20, 0x12), Reason::Malformed},
      {"copy window offset past the source", test::with_byte(ok, 7, 0x01), Reason::SourceTooShort},
      {"integer of 11 bytes", edit(ok, 7, 1, Bytes(10, 0x80)), Reason::Malformed},
      {"integer over 64 bits", edit(ok, 7, 1, {0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),
       Reason::Malformed},
      {"a stray byte after the window", edit(ok, 30, 0, {0x00}), Reason::Truncated},
      {"checksum wrong", test::with_byte(checked, 14, 0x76), Reason::TargetChecksum},
      {"checksum bit without its bytes", test::with_byte(ok, 5, 0x05), Reason::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    EXPECT_EQ(read_and_apply(c.patch, kTinySource, out).reason, c.reason);
    // What read and the whole check find alone, apply finds with the source,
    // at the same byte.
    const Problem alone = read_alone(vcdiff_format(), view(c.patch)).problem;
    if (!alone.ok()) {
      const Problem applied = vcdiff_format().apply(PatchFacts{}, view(c.patch), view(kTinySource), out);
      EXPECT_EQ(applied.reason, alone.reason);
      EXPECT_EQ(applied.at, alone.at);
    }
  }
}

TEST(VcdiffTiny, IntegersWithLeadingZeroDigitsInsideSections) {
  // The copy address 0 written as 80 00: the addresses section one longer.
  Bytes p = edit(kTinyPatch, 27, 1, {0x80, 0x00});
  p = test::with_byte(p, 13, 0x04);
  p = test::with_byte(p, 8, 0x16);
  Bytes out;
  EXPECT_EQ(read_and_apply(p, kTinySource, out).reason, Reason::None);
  EXPECT_TRUE(out == kTinyTarget);
}

TEST(VcdiffTiny, ZeroSizedInstructionsInAnEmptyWindow) {
  // One empty window whose instructions are an ADD and a RUN of explicit
  // size 0: nothing is written, and the RUN still takes its byte.
  const Bytes patch = {0xD6, 0xC3, 0xC4, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x04, 0x00, 0x5A, 0x01, 0x00, 0x00, 0x00};
  Bytes out = {1, 2, 3};
  EXPECT_EQ(read_and_apply(patch, Bytes{}, out).reason, Reason::None);
  EXPECT_TRUE(out.empty());
}

TEST(VcdiffTiny, SourceShorterThanTheCopy) {
  Bytes out;
  const Bytes short_source(kTinySource.begin(), kTinySource.end() - 1);
  EXPECT_EQ(read_and_apply(kTinyPatch, short_source, out).reason, Reason::SourceTooShort);
  EXPECT_EQ(read_and_apply(kTinyPatch, Bytes{}, out).reason, Reason::SourceTooShort);
}

TEST(VcdiffTarget, CopiesFromEarlierOutput) {
  // Two windows; the second copies its 5 bytes from target offset 0.
  const Bytes patch = {0xD6, 0xC3, 0xC4, 0x00, 0x00, 0x00, 0x0B, 0x05, 0x00, 0x05, 0x01, 0x00, 0x68, 0x65, 0x6C,
                       0x6C, 0x6F, 0x06, 0x02, 0x05, 0x00, 0x08, 0x05, 0x00, 0x00, 0x02, 0x01, 0x13, 0x05, 0x00};
  Bytes out;
  EXPECT_EQ(read_and_apply(patch, Bytes{}, out).reason, Reason::None);
  EXPECT_EQ(std::string(out.begin(), out.end()), "hellohello");
  // The second window's copy window reaching one byte past the output so far.
  EXPECT_EQ(read_and_apply(test::with_byte(patch, 20, 0x01), Bytes{}, out).reason, Reason::Malformed);
}

// Appends `v` as a VCDIFF integer: base 128, most significant group first.
void put_vint(Bytes& out, std::uint64_t v) {
  std::uint8_t digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n > 1) out.push_back(static_cast<std::uint8_t>(0x80 | digits[--n]));
  out.push_back(digits[0]);
}

// A window with no copy window and an Adler-32 of `output`: sections as given.
Bytes window(std::uint8_t delta_indicator, const Bytes& data, const Bytes& inst, const Bytes& output) {
  Bytes body;
  put_vint(body, output.size());
  body.push_back(delta_indicator);
  for (std::size_t length : {data.size(), inst.size(), std::size_t{0}}) put_vint(body, length);
  const std::uint32_t adler = vcdiff::adler32(output.data(), output.size());
  for (int shift : {24, 16, 8, 0}) body.push_back(static_cast<std::uint8_t>(adler >> shift));
  body.insert(body.end(), data.begin(), data.end());
  body.insert(body.end(), inst.begin(), inst.end());
  Bytes w = {vcdiff::kWinAdler32};
  put_vint(w, body.size());
  w.insert(w.end(), body.begin(), body.end());
  return w;
}

// ---------------------------------------------------------------------------
// Read alone checks every part of every window as apply does: a window whose
// instructions do not make its length, or leave section bytes unused, is
// refused by read with the same reason, offset and window as by apply.

// The two-window file that decodes to "hellohello" (its second window copies
// from the first's output); the second window begins at byte 18.
const Bytes kHelloTwice = {0xD6, 0xC3, 0xC4, 0x00, 0x00, 0x00, 0x0B, 0x05, 0x00, 0x05, 0x01, 0x00, 0x68, 0x65, 0x6C,
                           0x6C, 0x6F, 0x06, 0x02, 0x05, 0x00, 0x08, 0x05, 0x00, 0x00, 0x02, 0x01, 0x13, 0x05, 0x00};

TEST(VcdiffRead, RefusesWhatApplyRefusesTheSameWay) {
  const Bytes ok = kTinyPatch;
  struct Case {
    const char* what;
    Bytes patch;
    Reason reason;
    std::uint64_t at;
    std::uint64_t piece;
  } cases[] = {
      {"target length one long: the instructions fall short", test::with_byte(ok, 9, 0x3B), Reason::Malformed, 5, 0},
      {"target length one short: the instructions go past it", test::with_byte(ok, 9, 0x39), Reason::Malformed, 5, 0},
      {"a data byte left unused", test::with_byte(edit(test::with_byte(ok, 11, 0x06), 19, 0, {'!'}), 8, 0x16),
       Reason::Malformed, 5, 0},
      {"an address byte left unused", test::with_byte(edit(test::with_byte(ok, 13, 0x04), 30, 0, {0x00}), 8, 0x16),
       Reason::Malformed, 5, 0},
      {"an instruction byte that is a cut integer", test::with_byte(ok, 26, 0x88), Reason::Malformed, 5, 0},
      {"copy address past here", test::with_byte(ok, 29, 0x7F), Reason::Malformed, 5, 0},
      {"copy from the source into the output", test::with_byte(ok, 28, 0x14), Reason::Malformed, 5, 0},
      {"an empty window that claims one byte", Bytes{0xD6, 0xC3, 0xC4, 0x00, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00,
                                                     0x00}, Reason::Malformed, 5, 0},
      {"second window one byte longer than its copy", test::with_byte(kHelloTwice, 21, 0x06), Reason::Malformed, 18,
       1},
      {"second window's copy cut short", test::with_byte(kHelloTwice, 27, 0x14), Reason::Malformed, 18, 1},
      {"the worked example, whole", ok, Reason::None, 0, 0},
      {"two windows, whole", kHelloTwice, Reason::None, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Problem alone = read_alone(vcdiff_format(), view(c.patch)).problem;
    EXPECT_EQ(alone.reason, c.reason);
    EXPECT_EQ(alone.at, c.at);
    EXPECT_EQ(alone.piece, c.piece);
    // Applied without reading first: the same problem, found with the source.
    Bytes out;
    const Problem applied = vcdiff_format().apply(PatchFacts{}, view(c.patch), view(kTinySource), out);
    EXPECT_EQ(applied.reason, alone.reason);
    EXPECT_EQ(applied.at, alone.at);
    EXPECT_EQ(applied.piece, alone.piece);
  }
}

// ---------------------------------------------------------------------------
// Limits: a TooLarge names the limit it passed.

// `count` windows without a copy window or a checksum, each one RUN of
// `size` bytes of 'x'.
Bytes run_windows(std::uint64_t count, std::uint64_t size) {
  Bytes inst = {0x00};  // RUN, its size an integer
  put_vint(inst, size);
  Bytes body;
  put_vint(body, size);
  body.insert(body.end(), {0x00, 0x01, static_cast<std::uint8_t>(inst.size()), 0x00, 'x'});
  body.insert(body.end(), inst.begin(), inst.end());
  Bytes one = {0x00};
  put_vint(one, body.size());
  one.insert(one.end(), body.begin(), body.end());
  Bytes patch = {0xD6, 0xC3, 0xC4, 0x00, 0x00};
  for (std::uint64_t i = 0; i < count; ++i) patch.insert(patch.end(), one.begin(), one.end());
  return patch;
}

TEST(VcdiffLimits, TooLargeNamesTheLimitItPassed) {
  const std::uint64_t kWindow = vcdiff::kMaxWindowSize;
  const std::size_t kRunWindowSize = run_windows(1, kWindow).size() - 5;
  struct Case {
    const char* what;
    Bytes patch;
    Reason reason;
    std::uint64_t limit;
    std::uint64_t piece;
  } cases[] = {
      {"a window of the largest size", run_windows(1, kWindow), Reason::None, 0, 0},
      {"a window one byte larger", run_windows(1, kWindow + 1), Reason::TooLarge, vcdiff::kMaxWindowSize, 0},
      {"a window as large as 63 bits go", run_windows(1, std::uint64_t{1} << 62), Reason::TooLarge,
       vcdiff::kMaxWindowSize, 0},
      {"windows that make the largest target", run_windows(kMaxTargetSize / kWindow, kWindow), Reason::None, 0, 0},
      {"one window more", run_windows(kMaxTargetSize / kWindow + 1, kWindow), Reason::TooLarge, kMaxTargetSize,
       kMaxTargetSize / kWindow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PatchFacts facts = vcdiff_format().read(view(c.patch));
    EXPECT_EQ(facts.problem.reason, c.reason);
    EXPECT_EQ(facts.problem.limit, c.limit);
    EXPECT_EQ(facts.problem.piece, c.piece);
    if (c.reason == Reason::TooLarge) {
      EXPECT_EQ(facts.problem.at, 5 + c.piece * kRunWindowSize);
    } else {
      EXPECT_EQ(facts.target_size, (c.patch.size() - 5) / kRunWindowSize * kWindow);
    }
  }
}

TEST(VcdiffLimits, ManyEmptyWindowsReadWhole) {
  // Empty windows of 7 bytes: nothing of them is kept, their count is told.
  Bytes patch = {0xD6, 0xC3, 0xC4, 0x00, 0x00};
  for (int i = 0; i < 100000; ++i) patch.insert(patch.end(), {0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00});
  const PatchFacts facts = vcdiff_format().read(view(patch));
  EXPECT_EQ(facts.problem.reason, Reason::None);
  EXPECT_EQ(facts.pieces, 100000u);
  EXPECT_EQ(facts.target_size, 0u);
  EXPECT_FALSE(facts.identifies_source);
  Bytes out = {1};
  EXPECT_EQ(vcdiff_format().apply(facts, view(patch), view(Bytes{}), out).reason, Reason::None);
  EXPECT_TRUE(out.empty());
}

// ---------------------------------------------------------------------------
// A window's Adler-32 that fails is told by the window's offset and index:
// against an image, the first window that copies from the source is the one
// a damaged patch and another image cannot be told apart in.

TEST(VcdiffWindows, AFailingChecksumNamesItsWindow) {
  const Bytes patch = test::read_file(vector_dir("v07_multiwin_djw") + "/patch.vcdiff");
  const Bytes source = test::read_file(vector_dir("v07_multiwin_djw") + "/src");
  std::vector<vcdiff::WindowFacts> windows;
  ASSERT_TRUE(vcdiff::walk_windows(view(patch), [&](const vcdiff::WindowFacts& w) {
                windows.push_back(w);
                return true;
              }).ok());
  ASSERT_EQ(windows.size(), 3u);
  std::uint64_t first_from_source = windows.size();
  for (const vcdiff::WindowFacts& w : windows)
    if (w.copies_source && first_from_source == windows.size()) first_from_source = w.index;
  for (const vcdiff::WindowFacts& w : windows) {
    SCOPED_TRACE(w.index);
    EXPECT_EQ(w.index, static_cast<std::uint64_t>(&w - windows.data()));
    ASSERT_TRUE(w.has_checksum);
    // The window's Adler-32, found after its offset, made wrong.
    const std::uint8_t stored[4] = {static_cast<std::uint8_t>(w.checksum >> 24), static_cast<std::uint8_t>(w.checksum >> 16),
                                    static_cast<std::uint8_t>(w.checksum >> 8), static_cast<std::uint8_t>(w.checksum)};
    const auto found = std::search(patch.begin() + static_cast<long>(w.at), patch.end(), stored, stored + 4);
    ASSERT_NE(found, patch.end());
    const Bytes damaged = test::with_byte(patch, static_cast<std::size_t>(found - patch.begin()) + 3, found[3] ^ 1);
    const PatchFacts facts = vcdiff_format().read(view(damaged));
    ASSERT_TRUE(facts.problem.ok());  // read alone cannot take an Adler-32
    Bytes out;
    const Problem applied = vcdiff_format().apply(facts, view(damaged), view(source), out);
    EXPECT_EQ(applied.reason, Reason::TargetChecksum);
    EXPECT_EQ(applied.at, w.at);
    EXPECT_EQ(applied.piece, w.index);
    const Problem fit = vcdiff_format().fits(facts, view(damaged), view(source));
    if (w.index == first_from_source) {
      EXPECT_EQ(fit.reason, Reason::SourceMismatch);
      EXPECT_EQ(fit.at, w.at);
      EXPECT_EQ(fit.piece, w.index);
    } else if (w.index < first_from_source) {
      EXPECT_EQ(fit.reason, Reason::TargetChecksum);  // its bytes owe nothing to the image
    } else {
      EXPECT_EQ(fit.reason, Reason::None);  // the trial stops at the first window from the source
    }
  }
}

TEST(VcdiffFgk, RetriedWithoutResyncWhenTheEncoderDidNotModelRawSections) {
  // Window 1 stores 12 bytes raw, which an encoder that feeds raw sections
  // through its model would have modelled; window 2 is the FGK data section of
  // the 40-byte worked example, coded with a fresh model. Read with the
  // resynchronisation, window 2 does not give its bytes; read again without,
  // the file gives both windows.
  const Bytes v13 = test::read_file(vector_dir("v13_tiny_fgk") + "/patch.vcdiff");
  const Bytes fgk_data(v13.begin() + 13, v13.begin() + 30);  // U = 40, then the 16-byte payload
  const Bytes target = test::read_file(vector_dir("v13_tiny_fgk") + "/tgt");
  const Bytes raw = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'};
  Bytes patch = {0xD6, 0xC3, 0xC4, 0x00, vcdiff::kHdrSecondary, vcdiff::kCompressorFgk};
  for (const Bytes& w : {window(0, raw, {13}, raw), window(1, fgk_data, {0x01, 0x28}, target)})
    patch.insert(patch.end(), w.begin(), w.end());
  Bytes expected = raw;
  expected.insert(expected.end(), target.begin(), target.end());
  Bytes out;
  EXPECT_EQ(read_and_apply(patch, Bytes{}, out).reason, Reason::None);
  EXPECT_TRUE(out == expected);
  // The second window's checksum made wrong: both readings fail, and the
  // first one's reason is given.
  Bytes wrong = patch;
  wrong[wrong.size() - 17 - 2 - 4] ^= 1;
  EXPECT_NE(read_and_apply(wrong, Bytes{}, out).reason, Reason::None);
}

TEST(VcdiffCuts, EveryCutOfOneWindowIsRefused) {
  for (const char* name : {"v01_none", "v02_lzma", "v03_djw", "v04_fgk", "v11_identical", "v13_tiny_fgk"}) {
    SCOPED_TRACE(name);
    const Bytes patch = test::read_file(vector_dir(name) + "/patch.vcdiff");
    const Bytes source = read_or_empty(vector_dir(name) + "/src");
    for (std::size_t size = 0; size < patch.size(); ++size) {
      Bytes out;
      const PatchFacts facts = vcdiff_format().read(ovp::Bytes{patch.data(), size});
      EXPECT_EQ(facts.problem.reason, Reason::Truncated) << "cut at " << size;
    }
  }
  const Bytes tiny = tiny_with_checksum();
  for (std::size_t size = 0; size < tiny.size(); ++size)
    EXPECT_EQ(vcdiff_format().read(ovp::Bytes{tiny.data(), size}).problem.reason, Reason::Truncated) << size;
}

TEST(VcdiffCuts, ManyWindowsCutAnywhereButBetweenWindowsIsRefused) {
  for (const char* name : {"v07_multiwin_djw", "v08_multiwin_lzma", "v14_fgk_resync", "v17_lzma_late_start"}) {
    SCOPED_TRACE(name);
    const Bytes patch = test::read_file(vector_dir(name) + "/patch.vcdiff");
    const Bytes source = read_or_empty(vector_dir(name) + "/src");
    const Bytes target = test::read_file(vector_dir(name) + "/tgt");
    std::size_t whole_prefixes = 0;
    for (std::size_t size = 0; size < patch.size(); ++size) {
      const Bytes part(patch.begin(), patch.begin() + size);
      Bytes out;
      const Problem p = read_and_apply(part, source, out);
      if (p.ok()) {
        // Cut at a window's end: a shorter file, and its target is the start of the whole.
        ++whole_prefixes;
        EXPECT_LT(out.size(), target.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), target.begin())) << "cut at " << size;
      } else {
        EXPECT_EQ(p.reason, Reason::Truncated) << "cut at " << size;
      }
    }
    const PatchFacts facts = vcdiff_format().read(view(patch));
    EXPECT_EQ(whole_prefixes, facts.pieces - 1);
  }
}

TEST(VcdiffFlips, FlippedBytesAreRefusedOrChangeNothing) {
  // With window checksums, a flipped byte is refused or (in a name, say)
  // changes nothing; the decoded bytes are never another target.
  for (const char* name : {"v01_none", "v02_lzma", "v03_djw", "v04_fgk", "v07_multiwin_djw", "v08_multiwin_lzma"}) {
    SCOPED_TRACE(name);
    const Bytes patch = test::read_file(vector_dir(name) + "/patch.vcdiff");
    const Bytes source = read_or_empty(vector_dir(name) + "/src");
    const Bytes target = test::read_file(vector_dir(name) + "/tgt");
    for (std::size_t at = 0; at < patch.size(); ++at) {
      for (std::uint8_t mask : {0x01, 0x80, 0xFF}) {
        Bytes out;
        const Problem p = read_and_apply(test::with_byte(patch, at, patch[at] ^ mask), source, out);
        if (p.ok()) {
          EXPECT_TRUE(out == target) << "byte " << at << " ^ " << int(mask);
        }
      }
    }
  }
}

TEST(VcdiffFlips, WithoutChecksumsFlipsNeverCrash) {
  // Without checksums a flipped byte may give other bytes; it must still end
  // in a verdict, with the output no longer than the patch claims.
  for (const char* name : {"v06_noapp_nocksum", "v12_tiny_djw", "v13_tiny_fgk", "v16_djw_2groups"}) {
    SCOPED_TRACE(name);
    const Bytes patch = test::read_file(vector_dir(name) + "/patch.vcdiff");
    const Bytes source = read_or_empty(vector_dir(name) + "/src");
    for (std::size_t at = 0; at < patch.size(); ++at) {
      for (std::uint8_t mask : {0x01, 0x10, 0xFF}) {
        const Bytes flipped = test::with_byte(patch, at, patch[at] ^ mask);
        const PatchFacts facts = vcdiff_format().read(view(flipped));
        if (!facts.problem.ok()) continue;
        Bytes out;
        if (vcdiff_format().apply(facts, view(flipped), view(source), out).ok()) {
          EXPECT_EQ(out.size(), facts.target_size);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Fits: the trial decode against an image.

TEST(VcdiffFits, TellsSourceTargetOtherAndShortImages) {
  const Bytes patch = test::read_file(vector_dir("v07_multiwin_djw") + "/patch.vcdiff");
  const Bytes source = test::read_file(vector_dir("v07_multiwin_djw") + "/src");
  const Bytes target = test::read_file(vector_dir("v07_multiwin_djw") + "/tgt");
  const PatchFacts facts = vcdiff_format().read(view(patch));
  ASSERT_TRUE(facts.problem.ok());
  auto fits = [&](const Bytes& image) { return vcdiff_format().fits(facts, view(patch), view(image)).reason; };
  EXPECT_EQ(fits(source), Reason::None);
  EXPECT_EQ(fits(target), Reason::AlreadyApplied);
  Bytes other = source;
  for (std::size_t i = 0; i < other.size(); i += 97) other[i] ^= 0x20;
  EXPECT_EQ(fits(other), Reason::SourceMismatch);
  EXPECT_EQ(fits(Bytes(source.begin(), source.begin() + 100)), Reason::SourceTooShort);
  Bytes almost = target;
  almost.back() ^= 1;  // not quite the target, and not the source
  EXPECT_EQ(fits(almost), Reason::SourceMismatch);
}

TEST(VcdiffFits, IdenticalSourceAndTargetIsAlreadyApplied) {
  const Bytes patch = test::read_file(vector_dir("v11_identical") + "/patch.vcdiff");
  const Bytes source = test::read_file(vector_dir("v11_identical") + "/src");
  const PatchFacts facts = vcdiff_format().read(view(patch));
  EXPECT_EQ(vcdiff_format().fits(facts, view(patch), view(source)).reason, Reason::AlreadyApplied);
}

TEST(VcdiffFits, PatchWithoutSourceFitsAnyImage) {
  const Bytes patch = test::read_file(vector_dir("v09_selfcopy") + "/patch.vcdiff");
  const Bytes target = test::read_file(vector_dir("v09_selfcopy") + "/tgt");
  const PatchFacts facts = vcdiff_format().read(view(patch));
  EXPECT_EQ(vcdiff_format().fits(facts, view(patch), view(Bytes(100, 7))).reason, Reason::None);
  EXPECT_EQ(vcdiff_format().fits(facts, view(patch), view(target)).reason, Reason::AlreadyApplied);
}

TEST(VcdiffSeam, RecognizedByItsFirstBytes) {
  OVP_NEED_XDELTA3();
  const Bytes patch = test::read_file(vector_dir("v01_none") + "/patch.vcdiff");
  const Recognition r = recognize(view(patch));
  EXPECT_EQ(r.kind, FileKind::Patch);
  EXPECT_EQ(r.format, patch_format("VCDIFF"));
  EXPECT_STREQ(r.name, "xdelta (VCDIFF)");
  EXPECT_EQ(format_of(view(Bytes{0xD6, 0xC3})), nullptr);
}

// ---------------------------------------------------------------------------
// Patches made here by xdelta3.

// A source of `size` bytes: text-like runs and binary runs.
Bytes synthetic_source(std::size_t size, std::uint32_t seed) {
  test::Rng rng{seed};
  Bytes out;
  out.reserve(size);
  const std::string words = "the quick brown fox jumps over the lazy dog\n";
  while (out.size() < size) {
    const std::size_t run = 64 + rng.below(2048);
    const bool text = rng.below(3) != 0;
    for (std::size_t i = 0; i < run && out.size() < size; ++i)
      out.push_back(text ? static_cast<std::uint8_t>(words[rng.below(words.size())])
                         : static_cast<std::uint8_t>(rng.next() >> 24));
  }
  return out;
}

// The source edited: blocks moved, bytes changed, a run inserted, and the
// whole grown or shrunk by `growth` bytes.
Bytes edited(const Bytes& source, std::uint32_t seed, long growth) {
  test::Rng rng{seed};
  Bytes out = source;
  for (int i = 0; i < 8; ++i) {  // moved blocks
    const std::size_t size = 1024 + rng.below(8192);
    const std::size_t from = rng.below(out.size() - size);
    const Bytes block(out.begin() + from, out.begin() + from + size);
    out.erase(out.begin() + from, out.begin() + from + size);
    const std::size_t to = rng.below(out.size());
    out.insert(out.begin() + to, block.begin(), block.end());
  }
  for (int i = 0; i < 300; ++i) out[rng.below(out.size())] = static_cast<std::uint8_t>(rng.next() >> 24);
  out.insert(out.begin() + rng.below(out.size()), 3000, 0xAA);
  if (growth > 0) {
    const Bytes more = synthetic_source(static_cast<std::size_t>(growth), seed + 1);
    out.insert(out.end(), more.begin(), more.end());
  } else {
    out.resize(out.size() - static_cast<std::size_t>(-growth));
  }
  return out;
}

// Encodes `target` against `source` (none when empty) with `options`,
// decodes it here and with xdelta3 -d, and holds both to the target.
void round_trip(const Bytes& source, const Bytes& target, const std::vector<std::string>& options,
                bool xdelta3_decodes = true) {
  test::TempDir dir;
  test::write_file(dir.path("src"), source);
  test::write_file(dir.path("tgt"), target);
  std::vector<std::string> args = {"-e", "-f"};
  args.insert(args.end(), options.begin(), options.end());
  if (!source.empty()) args.insert(args.end(), {"-s", "src"});
  args.insert(args.end(), {"tgt", "patch"});
  std::string err;
  ASSERT_TRUE(xdelta3(dir, args, &err)) << err;
  const Bytes patch = test::read_file(dir.path("patch"));
  Bytes out;
  const Problem p = read_and_apply(patch, source, out);
  ASSERT_EQ(p.reason, Reason::None) << "at " << p.at;
  EXPECT_TRUE(out == target) << "decoded " << out.size() << " bytes of " << target.size();
  std::vector<std::string> decode = {"-d", "-f"};
  if (!source.empty()) decode.insert(decode.end(), {"-s", "src"});
  decode.insert(decode.end(), {"patch", "out"});
  if (xdelta3(dir, decode, &err)) {
    EXPECT_TRUE(out == test::read_file(dir.path("out"))) << "differs from xdelta3 -d";
  } else {
    EXPECT_FALSE(xdelta3_decodes) << "xdelta3 -d failed: " << err;
  }
}

const std::vector<std::string> kSecondaries = {"none", "lzma", "djw",  "djw0", "djw1", "djw2", "djw3",
                                               "djw4", "djw5", "djw6", "djw7", "djw8", "djw9", "fgk"};

TEST(VcdiffXdelta3, EverySecondaryWithAndWithoutNamesAndChecksums) {
  OVP_NEED_XDELTA3();
  const Bytes source = synthetic_source(300 * 1024, 11);
  const Bytes grown = edited(source, 12, 40000);
  const Bytes shrunk = edited(source, 13, -50000);
  for (const std::string& secondary : kSecondaries) {
    for (const std::vector<std::string>& extra :
         std::vector<std::vector<std::string>>{{}, {"-A="}, {"-n"}, {"-A=", "-n"}}) {
      std::vector<std::string> options = {"-S", secondary};
      options.insert(options.end(), extra.begin(), extra.end());
      SCOPED_TRACE(secondary + (extra.empty() ? "" : " " + extra[0]) + (extra.size() > 1 ? " " + extra[1] : ""));
      round_trip(source, extra.size() == 1 ? shrunk : grown, options);
    }
  }
}

TEST(VcdiffXdelta3, EveryLevel) {
  OVP_NEED_XDELTA3();
  const Bytes source = synthetic_source(200 * 1024, 21);
  const Bytes target = edited(source, 22, 10000);
  for (int level = 0; level <= 9; ++level) {
    SCOPED_TRACE(level);
    round_trip(source, target, {"-" + std::to_string(level)});
  }
}

TEST(VcdiffXdelta3, ManySmallWindowsAndASmallSourceWindow) {
  OVP_NEED_XDELTA3();
  const Bytes source = synthetic_source(1024 * 1024, 31);
  const Bytes target = edited(source, 32, 20000);
  struct Case {
    std::vector<std::string> options;
    bool xdelta3_decodes;  // multi-window FGK: xdelta3 -d may fail where the file is sound
  } cases[] = {
      {{"-W", "16384", "-S", "none"}, true},
      {{"-W", "16384", "-S", "lzma"}, true},
      {{"-W", "16384", "-S", "djw"}, true},
      {{"-W", "16384", "-S", "djw9"}, true},
      {{"-W", "16384", "-S", "fgk"}, false},
      {{"-B", "524288", "-W", "16384", "-S", "none"}, true},  // source bigger than its window
      {{"-B", "524288", "-S", "lzma"}, true},
      {{"-B", "524288", "-W", "32768", "-S", "fgk", "-n"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1] + " " + c.options.back());
    round_trip(source, target, c.options, c.xdelta3_decodes);
  }
}

TEST(VcdiffXdelta3, NoSourceEmptyTargetAndSameFile) {
  OVP_NEED_XDELTA3();
  const Bytes text = synthetic_source(100 * 1024, 41);
  for (const char* secondary : {"none", "lzma", "djw", "fgk"}) {
    SCOPED_TRACE(secondary);
    round_trip(Bytes{}, text, {"-S", secondary});
    round_trip(text, text, {"-S", secondary});
    round_trip(text, Bytes{}, {"-S", secondary});
  }
}

TEST(VcdiffXdelta3, ConsecutiveCorpusImages) {
  OVP_NEED_XDELTA3();
  const std::string corpus = CORPUS_DIR;
  if (!test::file_exists(corpus + "/tile-old.z64")) GTEST_SKIP() << "no corpus at " << corpus;
  for (const char* name : {"tile", "gbemu", "snesemu"}) {
    const Bytes old_image = test::read_file(corpus + "/" + name + "-old.z64");
    const Bytes new_image = test::read_file(corpus + "/" + name + "-new.z64");
    for (const std::string& secondary : kSecondaries) {
      SCOPED_TRACE(std::string(name) + " " + secondary);
      round_trip(old_image, new_image, {"-S", secondary});
    }
    for (const char* secondary : {"lzma", "djw", "fgk"}) {  // many windows
      SCOPED_TRACE(std::string(name) + " -W 65536 " + secondary);
      round_trip(old_image, new_image, {"-S", secondary, "-W", "65536"}, std::string(secondary) != "fgk");
    }
  }
}

}  // namespace
}  // namespace ovp
