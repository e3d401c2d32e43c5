/*
 * Tests the IPS and IPS32 patch formats by building patches byte by byte, reading and applying
 * them, and comparing the reported reason and the output with expected values. Most patches go
 * through run(), which reads the facts first and hands them to apply with the same patch bytes.
 * Where an independent answer is useful, the same patch also goes to minimal::ips, whose last
 * argument selects IPS32. Later tests cover size limits, patches already applied, recognition by
 * the first bytes, seeded random patches, and image pairs on disk when they are present.
 */
#include "formats/ips/ips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/minimal_decoders.h"
#include "tests/support.h"

namespace ovp {
namespace {

using Data = std::vector<std::uint8_t>;

// Both names are bound to the objects that patch_format returns, not to copies, so tests can tell
// the formats apart by address, as c.format == &kIps32 does.
const PatchFormat& kIps = *patch_format("IPS");
const PatchFormat& kIps32 = *patch_format("IPS32");

Data bytes_of(const std::string& s) { return Data(s.begin(), s.end()); }
ovp::Bytes view(const Data& b) { return ovp::Bytes{b.data(), b.size()}; }
Data join(std::initializer_list<Data> parts) {
  Data out;
  for (const Data& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Records, by hand: an offset of 3 bytes (IPS) or 4 (IPS32), then the bytes or a run.
Data record(std::uint64_t offset, const std::string& bytes, bool wide = false) {
  Data out;
  // Writes the offset with its highest byte first. Offset 0x10 gives 00 00 10, or 00 00 00 10 when
  // wide. Offset 0x454F46 gives 45 4F 46, the same bytes as the text "EOF".
  for (int i = wide ? 3 : 2; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
  // The length takes two bytes, high byte first, so the text may hold at most 0xFFFF bytes. It
  // must not be empty either: a length of zero is what run_record writes to mark a run.
  out.push_back(static_cast<std::uint8_t>(bytes.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}
Data run_record(std::uint64_t offset, std::uint16_t count, std::uint8_t value, bool wide = false) {
  Data out;
  for (int i = wide ? 3 : 2; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
  // The two zeros stand where a plain record has its length and mark the run; the count and the
  // repeated byte follow. run_record(0x10, 4, 0xFF) gives 00 00 10 00 00 00 04 FF, the second
  // record of kExample.
  out.insert(out.end(), {0, 0, static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count), value});
  return out;
}
// A final size as it stands after the IPS footer, high byte first: 18 gives 00 00 12. Bits above
// the lowest 24 are dropped.
Data size3(std::uint32_t v) { return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

// A worked example, checked by hand: 00..0F, "XYZ" at 2, a run of FF x 4 at 0x10
// that grows the output to 20 bytes, and a final size of 18.
const Data kExample = {0x50, 0x41, 0x54, 0x43, 0x48, 0x00, 0x00, 0x02, 0x00, 0x03, 0x58, 0x59, 0x5A, 0x00,
                       0x00, 0x10, 0x00, 0x00, 0x00, 0x04, 0xFF, 0x45, 0x4F, 0x46, 0x00, 0x00, 0x12};
// Each byte equals its position, so a test can see from a value whether that byte was moved or
// overwritten. Values start again at 0 after 255.
Data counting(std::size_t n) {
  Data d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(i);
  return d;
}

// What one pass of run() leaves behind: the facts from reading, the problem from applying, and the
// output. The problem from reading stays separate, in facts.problem.
struct Applied {
  PatchFacts facts;
  Problem problem;
  Data out;
};
Applied run(const PatchFormat& format, const Data& patch, const Data& source) {
  Applied r;
  r.facts = format.read(view(patch));
  // Apply is called even when reading found a problem. The tests rely on this to check that apply
  // reports the same reason and leaves the output empty.
  r.problem = format.apply(r.facts, view(patch), view(source), r.out);
  return r;
}

TEST(IpsRead, TheWorkedExample) {
  const Applied r = run(kIps, kExample, counting(16));
  ASSERT_TRUE(r.facts.problem.ok());
  EXPECT_EQ(r.facts.format, patch_format("IPS"));
  EXPECT_EQ(r.facts.pieces, 2u);
  EXPECT_TRUE(r.facts.has_target_size);
  EXPECT_EQ(r.facts.target_size, 18u);
  // A plain IPS patch can state nothing about its source, holds no checksum and cannot be undone,
  // so each of these facts must stay false.
  EXPECT_FALSE(r.facts.identifies_source || r.facts.has_source_size || r.facts.has_source_crc ||
               r.facts.has_target_crc || r.facts.has_patch_crc || r.facts.reversible);
  ASSERT_TRUE(r.problem.ok());
  // XYZ replaces bytes 2 to 4. The run fills positions 16 to 19 and makes the output 20 bytes
  // long, then the final size of 18 cuts it, leaving two of the four FF bytes.
  EXPECT_EQ(r.out, (Data{0x00, 0x01, 0x58, 0x59, 0x5A, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                         0x0E, 0x0F, 0xFF, 0xFF}));
}

// Every cut of the example: the one at the footer's end is a whole patch
// without a final size; one or two bytes after the footer are stray bytes;
// every other cut ends inside the signature, a record or the footer.
TEST(IpsRead, EveryCutIsTold) {
  // The example has 27 bytes and its last three are the final size, so the footer ends at 24. Cuts
  // of 0 to 23 bytes must be Truncated, 24 must apply, and 25 and 26 must be TrailingData.
  const std::size_t footer_end = kExample.size() - 3;
  for (std::size_t n = 0; n < kExample.size(); ++n) {
    SCOPED_TRACE(n);
    const Data cut = test::cut(kExample, n);
    const Reason expected = n == footer_end ? Reason::None : n > footer_end ? Reason::TrailingData : Reason::Truncated;
    const Applied r = run(kIps, cut, counting(16));
    EXPECT_EQ(r.facts.problem.reason, expected);
    EXPECT_EQ(r.problem.reason, expected);
    EXPECT_EQ(minimal::ips(cut, counting(16), false).ok, expected == Reason::None);
    if (expected == Reason::None) {
      EXPECT_FALSE(r.facts.has_target_size) << "no final size: the target's size depends on the source";
      // Without the final size nothing cuts the run, which starts at 16 and is 4 long, so all 20
      // bytes remain.
      EXPECT_EQ(r.out.size(), 20u);
    } else {
      EXPECT_TRUE(r.out.empty());
    }
  }
}

// IPS has no checksum: a flipped bit outside the signature may give another
// valid patch. Each is held to the minimal decoder.
TEST(IpsRead, EveryFlippedBitIsToldAsTheMinimalDecoderTellsIt) {
  for (std::size_t i = 0; i < kExample.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      // The trace number gives both the byte and the bit: 43 is byte 5, bit 3.
      SCOPED_TRACE(i * 8 + bit);
      const Data damaged = test::with_byte(kExample, i, kExample[i] ^ (1 << bit));
      const Applied r = run(kIps, damaged, counting(16));
      if (i < ips::kSignatureSize) {
        EXPECT_EQ(r.facts.problem.reason, Reason::Malformed);
      }
      // The expected result is not written down for each flip. Only success or failure is
      // compared, and the output when both succeed; the reason is checked for the signature bytes
      // alone.
      const minimal::Result m = minimal::ips(damaged, counting(16), false);
      EXPECT_EQ(r.problem.ok(), m.ok);
      if (m.ok) {
        EXPECT_EQ(r.out, m.out);
      }
    }
  }
}

TEST(IpsApply, TableOfRecords) {
  const Data source = bytes_of("abcdefgh");
  const Data ips = bytes_of("PATCH"), ips32 = bytes_of("IPS32");
  const Data eof = bytes_of("EOF"), eeof = bytes_of("EEOF");
  // Each row is a whole patch applied to "abcdefgh". The cut lengths come from the layout: 11
  // keeps 5 signature bytes, 3 of offset, 2 of length and one of the three data bytes, while 12
  // ends a run just after its count. The IPS32 row with the footer's spelling as an offset means
  // 0x45454F46, over a billion bytes, hence TooLarge.
  struct Case {
    const char* what;
    const PatchFormat* format;
    Data patch;
    Reason reason;
    std::string target;  // when None
    std::uint64_t records = 0;
  } cases[] = {
      {"no records", &kIps, join({ips, eof}), Reason::None, "abcdefgh"},
      {"a later record wins where two overlap", &kIps, join({ips, record(1, "XYZ"), record(2, "q"), eof}),
       Reason::None, "aXqZefgh", 2},
      {"a record that grows the output", &kIps, join({ips, record(7, "XYZ"), eof}), Reason::None, "abcdefgXYZ", 1},
      {"a record past the end leaves a gap of zeros", &kIps, join({ips, record(10, "Z"), eof}), Reason::None,
       std::string("abcdefgh\0\0Z", 11), 1},
      {"a run", &kIps, join({ips, run_record(2, 3, '-'), eof}), Reason::None, "ab---fgh", 1},
      {"a run of none writes and grows nothing", &kIps, join({ips, run_record(20, 0, '-'), eof}), Reason::None,
       "abcdefgh", 1},
      {"a final size that cuts", &kIps, join({ips, record(0, "A"), eof, size3(3)}), Reason::None, "Abc", 1},
      {"a final size of zero", &kIps, join({ips, eof, size3(0)}), Reason::None, ""},
      {"a final size past the output extends it with zeros", &kIps, join({ips, eof, size3(10)}), Reason::None,
       std::string("abcdefgh\0\0", 10)},
      {"a record at the offset the footer spells, then the footer", &kIps,
       join({ips, record(0, "A"), eof, Data{0x00, 0x01, 'B'}, record(1, "C"), eof}), Reason::None, "", 3},
      {"the footer with one byte after it", &kIps, join({ips, eof, Data{0}}), Reason::TrailingData, ""},
      {"the footer with two bytes after it", &kIps, join({ips, eof, Data{0, 0}}), Reason::TrailingData, ""},
      {"the footer with four bytes after it", &kIps, join({ips, eof, Data{0, 0, 0, 0}}), Reason::TrailingData, ""},
      {"the footer with a record after it", &kIps, join({ips, eof, record(0, "A"), eof}), Reason::TrailingData,
       ""},
      {"no footer", &kIps, join({ips, record(0, "A")}), Reason::Truncated, ""},
      {"half a footer", &kIps, join({ips, bytes_of("EO")}), Reason::Truncated, ""},
      {"a record's bytes cut", &kIps, test::cut(join({ips, record(0, "ABC")}), 11), Reason::Truncated, ""},
      {"a run's value cut", &kIps, test::cut(join({ips, run_record(0, 4, 'x')}), 12), Reason::Truncated, ""},
      {"a record's length cut", &kIps, join({ips, Data{0, 0, 1, 0}}), Reason::Truncated, ""},
      {"another signature", &kIps, join({bytes_of("PATCX"), eof}), Reason::Malformed, ""},
      {"IPS32: a record with a four-byte offset", &kIps32, join({ips32, record(0x03, "XY", true), eeof}),
       Reason::None, "abcXYfgh", 1},
      {"IPS32: a run", &kIps32, join({ips32, run_record(6, 4, '+', true), eeof}), Reason::None, "abcdef++++", 1},
      {"IPS32: no final size after the footer", &kIps32, join({ips32, eeof, size3(3)}), Reason::TrailingData, ""},
      {"IPS32: a record past the largest size", &kIps32, join({ips32, record(0xFFFFFFFF, "A", true), eeof}),
       Reason::TooLarge, ""},
      {"IPS32: the IPS footer is not its footer", &kIps32, join({ips32, eof}), Reason::Truncated, ""},
      {"IPS32: a record at the offset the footer spells, then the footer", &kIps32,
       join({ips32, eeof, Data{0x00, 0x01, 'B'}, eeof}), Reason::TooLarge, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Applied r = run(*c.format, c.patch, source);
    EXPECT_EQ(r.facts.problem.reason, c.reason);
    EXPECT_EQ(r.problem.reason, c.reason);
    // The address of the format decides which layout the minimal decoder uses, so rows must point
    // to kIps or kIps32 themselves.
    const minimal::Result m = minimal::ips(c.patch, source, c.format == &kIps32);
    EXPECT_EQ(m.ok, c.reason == Reason::None) << "the minimal decoder agrees";
    if (c.reason != Reason::None) {
      // A failed patch must leave no partial output behind, whichever step found the problem.
      EXPECT_TRUE(r.out.empty());
      continue;
    }
    EXPECT_EQ(r.facts.pieces, c.records);
    EXPECT_EQ(r.out, m.out);
    // The count of three picks out the single row whose output is too long to write as text;
    // another row with three records would wrongly land here. Its first "EOF" is followed by a
    // length and data, so it is read as an offset, and the output is one byte longer than that
    // offset.
    if (c.records == 3) {  // the record at 0x454F46
      ASSERT_EQ(r.out.size(), 0x454F47u);
      EXPECT_EQ(r.out[0], 'A');
      EXPECT_EQ(r.out[1], 'C');
      // The byte just before the far record belongs to the gap beyond the source, which must be
      // filled with zeros.
      EXPECT_EQ(r.out[0x454F45], 0);
      EXPECT_EQ(r.out[0x454F46], 'B');
    } else {
      EXPECT_EQ(r.out, bytes_of(c.target));
    }
  }
}

// The furthest an IPS record reaches: a record or a run at 0xFFFFFF of
// 0xFFFF bytes ends at 0x100FFFE, past what 24 bits hold; IPS32's offsets
// reach past the largest size, which only the largest size itself holds.
TEST(IpsApply, TheFurthestRecords) {
  const Data source = bytes_of("abcdefgh");
  // This is the end of the record, one past its last byte, and so equals the size of the output:
  // 0xFFFFFF + 0xFFFF = 0x100FFFE.
  const std::size_t kFurthest = 0xFFFFFF + 0xFFFF;
  struct Case {
    const char* what;
    const PatchFormat* format;
    Data patch;
    Reason reason;
    std::uint64_t size;  // of the output, when None
  } cases[] = {
      {"IPS: a record at 0xFFFFFF of 0xFFFF bytes", &kIps,
       join({bytes_of("PATCH"), record(0xFFFFFF, std::string(0xFFFF, 'z')), bytes_of("EOF")}), Reason::None,
       kFurthest},
      {"IPS: a run at 0xFFFFFF of 0xFFFF bytes", &kIps, join({bytes_of("PATCH"), run_record(0xFFFFFF, 0xFFFF, 'z'), bytes_of("EOF")}),
       Reason::None, kFurthest},
      {"IPS32: a record ending at the largest size", &kIps32,
       join({bytes_of("IPS32"), record(kMaxTargetSize - 1, "z", true), bytes_of("EEOF")}), Reason::None,
       kMaxTargetSize},
      {"IPS32: a record ending one past the largest size", &kIps32,
       join({bytes_of("IPS32"), record(kMaxTargetSize, "z", true), bytes_of("EEOF")}), Reason::TooLarge, 0},
      {"IPS32: a run at 0xFFFFFFFF of 0xFFFF bytes, past 32 bits", &kIps32,
       join({bytes_of("IPS32"), run_record(0xFFFFFFFF, 0xFFFF, 'z', true), bytes_of("EEOF")}), Reason::TooLarge,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PatchFacts f = c.format->read(view(c.patch));
    EXPECT_EQ(f.problem.reason, c.reason);
    // Outputs of 16 MiB are made here; the largest size is only read.
    if (c.reason != Reason::None || c.size > kFurthest) continue;
    Data out;
    ASSERT_TRUE(c.format->apply(f, view(c.patch), view(source), out).ok());
    ASSERT_EQ(out.size(), c.size);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), out.begin()));
    // The 8 is the length of the source, so this range runs from the end of the source to the
    // start of the record.
    EXPECT_TRUE(std::all_of(out.begin() + 8, out.begin() + 0xFFFFFF, [](std::uint8_t b) { return b == 0; }))
        << "the gap is zeros";
    EXPECT_TRUE(std::all_of(out.begin() + 0xFFFFFF, out.end(), [](std::uint8_t b) { return b == 'z'; }));
  }
}

TEST(IpsFits, AlreadyAppliedOnlyWhenNothingWouldChange) {
  const Data source = counting(16);
  Applied r = run(kIps, kExample, source);
  ASSERT_TRUE(r.problem.ok());
  const Data target = r.out;
  // Having nothing to change is not enough: a patch that writes nothing gives None, while one
  // whose bytes are all in place gives AlreadyApplied. Growth counts as a change: the record at 15
  // finds 0F already there, but its 10 would land at 16, past the end.
  struct Case {
    const char* what;
    Data patch, image;
    Reason reason;
  } cases[] = {
      {"the source", kExample, source, Reason::None},
      {"the target: the run past its end is cut again", kExample, target, Reason::AlreadyApplied},
      {"another image of any size", kExample, Data(3, 0x55), Reason::None},
      {"an empty patch", bytes_of("PATCHEOF"), source, Reason::None},
      {"a patch of runs of none writes nothing either", join({bytes_of("PATCH"), run_record(2, 0, 'x'), bytes_of("EOF")}),
       source, Reason::None},
      {"bytes already there, no final size", join({bytes_of("PATCH"), record(1, "\x01\x02"), bytes_of("EOF")}),
       source, Reason::AlreadyApplied},
      {"bytes already there that grow it", join({bytes_of("PATCH"), record(15, std::string("\x0F\x10", 2)),
                                                   bytes_of("EOF")}),
       source, Reason::None},
      {"a final size that would cut it", bytes_of("PATCHEOF\x00\x00\x02"), source, Reason::None},
      {"a patch that does not read", bytes_of("PATCH"), source, Reason::Truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PatchFacts f = kIps.read(view(c.patch));
    // The facts are passed on even when reading failed; fits must then return the reading problem,
    // as the row with only a signature expects.
    EXPECT_EQ(kIps.fits(f, view(c.patch), view(c.image)).reason, c.reason);
  }
}

TEST(IpsRecognize, NamesBothFormats) {
  struct Case {
    const char* first;
    const char* format;
    const char* name;
  } cases[] = {
      {"PATCH\x00\x00\x00", "IPS", "IPS"},
      {"IPS32\x00\x00\x00\x00", "IPS32", "IPS32"},
  };
  for (const Case& c : cases) {
    // Nine bytes are copied by count because the text contains zeros. The first literal has eight
    // written bytes and its closing zero makes the ninth, so a shorter literal in this table would
    // be read past its end.
    const Data first(c.first, c.first + 9);
    const Recognition r = recognize(view(first));
    EXPECT_EQ(r.kind, FileKind::Patch);
    EXPECT_EQ(r.format, patch_format(c.format));
    EXPECT_STREQ(r.name, c.name);
  }
  EXPECT_EQ(recognize(view(bytes_of("PATC"))).kind, FileKind::Unknown);
}

// Seeded random record lists, with footers, final sizes and stray bytes, some
// damaged: the library and the minimal decoder agree on every one.
TEST(IpsDifferential, RandomPatchesAgreeWithTheMinimalDecoder) {
  int applied = 0;
  for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
    SCOPED_TRACE(seed);
    // Every choice for a patch comes from this one generator, so a failing seed can be run again
    // alone. Adding or reordering draws changes the patches that all the seeds give.
    test::Rng rng{seed};
    const bool wide = rng.below(3) == 0;
    const PatchFormat& format = wide ? kIps32 : kIps;
    Data source(rng.below(40));
    for (auto& b : source) b = static_cast<std::uint8_t>(rng.next() >> 24);
    Data patch = bytes_of(wide ? "IPS32" : "PATCH");
    std::vector<std::size_t> tops;  // where each offset's top byte stands
    for (std::size_t k = rng.below(6); k > 0; --k) {
      // Now and then the offset that the footer spells (a 4.5 MB output for IPS).
      const std::uint64_t offset = rng.below(50) == 0 ? (wide ? 0x45454F46 : 0x454F46) : rng.below(64);
      // The count ranges from 0 to 4, so runs that write nothing are mixed in with the others.
      const Data r = rng.below(3) == 0 ? run_record(offset, static_cast<std::uint16_t>(rng.below(5)),
                                                    static_cast<std::uint8_t>(rng.next() >> 24), wide)
                                       : record(offset, std::string(1 + rng.below(6), 'a' + rng.below(26)), wide);
      // The size before the insertion is the position of the record's first byte, which is the top
      // byte of its offset; taken afterwards it would point past the record.
      tops.push_back(patch.size());
      patch.insert(patch.end(), r.begin(), r.end());
    }
    const Data footer = bytes_of(wide ? "EEOF" : "EOF");
    patch.insert(patch.end(), footer.begin(), footer.end());
    // Values 0 to 2 add nothing after the footer, 3 adds a final size, and 4 adds one stray byte.
    // The final size is added for IPS32 too, where it counts as trailing data.
    const std::size_t tail = rng.below(5);
    if (tail == 3) {
      const Data s = size3(static_cast<std::uint32_t>(rng.below(60)));
      patch.insert(patch.end(), s.begin(), s.end());
    } else if (tail == 4) {
      patch.push_back(static_cast<std::uint8_t>(rng.next() >> 24));
    }
    // A damaged byte, not an offset's top one: that would ask for megabytes
    // (IPS32: hundreds of them), which the table above covers.
    if (rng.below(4) == 0) {
      const std::size_t at = rng.below(patch.size());
      // The value mixed in is between 1 and 255, never zero, so the chosen byte does change. When
      // the draw hits a top byte the patch is left as it was.
      if (std::find(tops.begin(), tops.end(), at) == tops.end())
        patch[at] ^= static_cast<std::uint8_t>(1 + rng.below(255));
    }
    // The new length is below the old one, so this is a real cut and may leave an empty patch.
    if (rng.below(6) == 0) patch.resize(rng.below(patch.size()));
    const Applied r = run(format, patch, source);
    const minimal::Result m = minimal::ips(patch, source, wide);
    ASSERT_EQ(r.problem.ok(), m.ok) << static_cast<int>(r.problem.reason);
    if (m.ok) {
      ASSERT_EQ(r.out, m.out);
      ++applied;
    }
  }
  // Agreement alone would also hold if both sides refused every patch, so a minimum number of
  // successes is required.
  EXPECT_GT(applied, 1000) << "enough patches apply to compare outputs";
}

// An IPS or IPS32 patch of two images of the same size: a record for each
// run of differing bytes (a run record for eight or more of one byte).
Data ips_of(const Data& s, const Data& t, bool wide) {
  Data out = bytes_of(wide ? "IPS32" : "PATCH");
  // The images must have the same size, since s is indexed up to the end of t. The loop has no
  // step of its own: each pass moves i past an equal byte or past the bytes just recorded.
  for (std::size_t i = 0; i < t.size();) {
    if (s[i] == t[i]) {
      ++i;
      continue;
    }
    // Counts the differing bytes from i on. The limit of 0xFF00 keeps the count within the
    // two-byte length field; a longer stretch continues in the next record.
    std::size_t n = 1;
    while (i + n < t.size() && n < 0xFF00 && s[i + n] != t[i + n]) ++n;
    // Counts how many of those bytes repeat the first one. With twelve differing bytes whose first
    // nine are equal, a run covers nine and the next pass records the other three. A repetition
    // that starts later in the stretch stays inside the plain record.
    std::size_t same = 1;
    while (same < n && t[i + same] == t[i]) ++same;
    const Data r = same >= 8 ? run_record(i, static_cast<std::uint16_t>(same), t[i], wide)
                             : record(i, std::string(t.begin() + i, t.begin() + i + n), wide);
    out.insert(out.end(), r.begin(), r.end());
    i += same >= 8 ? same : n;
  }
  const Data footer = bytes_of(wide ? "EEOF" : "EOF");
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

// The real image pairs beside the project, when they are there (1 MiB each:
// no offset spells the footer).
TEST(IpsCorpus, RealPairsGiveTheirTargets) {
  const std::filesystem::path corpus = CORPUS_DIR;
  // Only this one file is looked for; when it exists, the test goes on to read both images of all
  // three pairs.
  if (!std::filesystem::exists(corpus / "gbemu-old.z64")) GTEST_SKIP() << "no corpus beside the project";
  for (const char* name : {"gbemu", "snesemu", "tile"}) {
    SCOPED_TRACE(name);
    const Data a = test::read_file((corpus / (std::string(name) + "-old.z64")).string());
    const Data b = test::read_file((corpus / (std::string(name) + "-new.z64")).string());
    // ips_of needs equal sizes, so this has to stop the test before any patch is made.
    ASSERT_EQ(a.size(), b.size());
    for (bool wide : {false, true}) {
      const Data patch = ips_of(a, b, wide);
      const Applied r = run(wide ? kIps32 : kIps, patch, a);
      ASSERT_TRUE(r.problem.ok());
      EXPECT_TRUE(r.out == b);
      EXPECT_TRUE(minimal::ips(patch, a, wide).out == b);
      // Each record's bytes are already in the new image and there is no final size, so nothing
      // would change. This needs the pair to differ somewhere, because a patch without records
      // gives None.
      EXPECT_EQ((wide ? kIps32 : kIps).fits(r.facts, view(patch), view(b)).reason, Reason::AlreadyApplied);
    }
  }
}

}  // namespace
}  // namespace ovp
