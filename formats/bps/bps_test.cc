/*
 * Builds BPS patches byte by byte and checks what the format object makes of them: its reading,
 * its match against an image, and the target it rebuilds. The small writers append actions to a
 * Parts, make_bps frames these with header and footer, and run gives back the facts read, the
 * final problem and the output. Expected results are written by hand in the tables, while a
 * second, minimal decoder is the yardstick for damaged and random patches. A patch altered after
 * framing must be resealed, or its own CRC refuses it before the check under test is reached.
 */
#include "formats/bps/bps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "formats/bps/number.h"
#include "tests/minimal_decoders.h"
#include "tests/format_run.h"
#include "tests/patch_bytes.h"
#include "tests/support.h"

namespace ovp {
namespace {

using test::PatchBytes;

// Found by name, so the tests use the same object that patch_format hands to other callers;
// recognition is later checked against its address.
const PatchFormat& kBps = *patch_format("BPS");

using test::Applied;
using test::bytes_of;
using test::view;

// A worked example, checked by hand: "abcdefgh" to "abcXYZXYZXYefghab" by each of
// the four actions, a TargetCopy repeating what it writes, a SourceCopy moved back.
const PatchBytes kExample = {0x42, 0x50, 0x53, 0x31, 0x88, 0x91, 0x80, 0x88, 0x89, 0x58,
                             0x59, 0x5A, 0x93, 0x86, 0x8E, 0x88, 0x86, 0x91, 0x50, 0x2A,
                             0xEF, 0xAE, 0x79, 0xBD, 0xA5, 0xBD, 0xB7, 0xCD, 0x43, 0xAA};
// The five actions, traced: 88 is SourceRead of 3, "abc"; 89 is TargetRead of 3, "XYZ"; 93 86 is
// TargetCopy of 5 at +3, which reads "XYZ" and then its own first two bytes; 8E 88 is SourceCopy
// of 4 at +4, "efgh", leaving the source cursor at 8; 86 91 is SourceCopy of 2 at -8, "ab".
const std::string kExampleSource = "abcdefgh";
const std::string kExampleTarget = "abcXYZXYZXYefghab";

// An action's number, and a copy's signed offset.
void act(PatchBytes& out, int action, std::uint64_t length) { test::put_number(out, (length - 1) << 2 | action); }
// The sign goes in the low bit and the size above it: +3 becomes 6 (byte 86), -8 becomes 17 (byte
// 91). Zero is written as 0, so the other form of zero, the number 1, has to be put by hand.
void offset(PatchBytes& out, std::int64_t by) {
  test::put_number(out, by < 0 ? static_cast<std::uint64_t>(-by) << 1 | 1 : static_cast<std::uint64_t>(by) << 1);
}

// The fields as they will stand in the patch, with no check that they agree, so a test can claim
// sizes its actions do not meet.
struct Parts {
  std::uint64_t source_size = 0, target_size = 0;
  std::string metadata;
  // All ones means "use the metadata's real length"; another value is written as it is, even when
  // that many bytes do not follow.
  std::uint64_t metadata_size = ~std::uint64_t{0};  // as given, or the metadata's own
  PatchBytes actions;
  // Reading alone compares neither of these with an image, so tests that never apply the patch may
  // leave them 0.
  std::uint32_t source_crc = 0, target_crc = 0;
};

// Writes the fields in file order. The footer has to come last, since the patch CRC covers all the
// bytes before it.
PatchBytes make_bps(const Parts& p) {
  PatchBytes out = bytes_of("BPS1");
  test::put_number(out, p.source_size);
  test::put_number(out, p.target_size);
  test::put_number(out, p.metadata_size == ~std::uint64_t{0} ? p.metadata.size() : p.metadata_size);
  test::put_text(out, p.metadata);
  out.insert(out.end(), p.actions.begin(), p.actions.end());
  test::put_footer(out, p.source_crc, p.target_crc);
  return out;
}

// In the result, facts.problem is what reading found and problem is the outcome of the whole run;
// a wrong target CRC shows only in the second.
Applied run(const PatchBytes& patch, const PatchBytes& source) { return test::run(kBps, patch, source); }

// Each value is read by the library, written by the tests' writer and read by the minimal decoder,
// so an error in one of them shows as a disagreement. As an example, 00 00 80 has empty groups
// throughout, and its two continuation bytes add 128 and 16384, giving 16512.
TEST(BpsNumber, ReadsTheTableOfValuesAndRefusesCutsAndOverflow) {
  struct Case {
    PatchBytes bytes;
    std::uint64_t value;
  } cases[] = {
      {{0x80}, 0},
      {{0x81}, 1},
      {{0xFF}, 127},
      {{0x00, 0x80}, 128},
      {{0x01, 0x80}, 129},
      {{0x7F, 0xFF}, 16511},
      {{0x00, 0x00, 0x80}, 16512},
      {{0x7F, 0x7F, 0xFF}, 2113663},
      {{0x7F, 0x7E, 0x7E, 0x7E, 0x8E}, 0xFFFFFFFFu},
      {{0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80}, ~std::uint64_t{0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const vnum::Number n = vnum::read(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(n.status, vnum::Status::Ok);
    EXPECT_EQ(n.value, c.value);
    EXPECT_EQ(n.size, c.bytes.size());
    EXPECT_EQ(test::number_bytes(c.value), c.bytes) << "the tests' writer agrees";
    std::size_t pos = 0;
    std::uint64_t value = 0;
    EXPECT_TRUE(minimal::number(c.bytes, pos, c.bytes.size(), value) && value == c.value && pos == c.bytes.size())
        << "the minimal decoder's reader agrees";
    // Every shorter prefix, the empty one too, must be Cut and not TooLarge. For the ten-byte
    // form, cuts at 8 and 9 bytes end on either side of the point where read starts checking for
    // overflow.
    for (std::size_t cut = 0; cut < c.bytes.size(); ++cut)
      EXPECT_EQ(vnum::read(c.bytes.data(), cut).status, vnum::Status::Cut) << cut;
  }
  // These stop at different checks in read: the first when the ninth byte adds 2^63 for the next
  // place, the second and third when the tenth byte's group is multiplied by 2^63, the last when
  // an eleventh place would be needed.
  const PatchBytes too_large[] = {
      {0x00, 0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80},  // 2^64
      {0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x81},  // 2^64 + 2^63 - 1
      {0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0xFF},  // the tenth byte's top
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80},  // an eleventh byte
  };
  for (const PatchBytes& b : too_large) {
    EXPECT_EQ(vnum::read(b.data(), b.size()).status, vnum::Status::TooLarge);
    std::size_t pos = 0;
    std::uint64_t value = 0;
    EXPECT_FALSE(minimal::number(b, pos, b.size(), value));
  }
}

TEST(BpsRead, TheWorkedExample) {
  const PatchFacts f = kBps.read(view(kExample));
  ASSERT_TRUE(f.problem.ok()) << static_cast<int>(f.problem.reason);
  EXPECT_EQ(f.format, patch_format("BPS"));
  EXPECT_TRUE(f.has_source_size && f.has_target_size && f.has_source_crc && f.has_target_crc);
  EXPECT_EQ(f.source_size, 8u);
  EXPECT_EQ(f.target_size, 17u);
  // Stored least significant byte first: 50 2A EF AE in the footer.
  EXPECT_EQ(f.source_crc, 0xAEEF2A50u);
  EXPECT_EQ(f.target_crc, 0xBDA5BD79u);
  EXPECT_TRUE(f.has_patch_crc);
  EXPECT_EQ(f.patch_crc_stored, 0xAA43CDB7u);
  EXPECT_EQ(f.patch_crc_computed, 0xAA43CDB7u);
  // One piece for each action, whatever its length.
  EXPECT_EQ(f.pieces, 5u);
  EXPECT_EQ(f.description, "");
  EXPECT_TRUE(f.identifies_source);
  EXPECT_FALSE(f.reversible);

  const Applied r = run(kExample, bytes_of(kExampleSource));
  EXPECT_EQ(r.problem.reason, Reason::None);
  EXPECT_EQ(r.out, bytes_of(kExampleTarget));
}

TEST(BpsRead, MetadataIsTheDescription) {
  Parts p;
  p.source_size = p.target_size = 1;
  // The space after \x01 is needed: a hex escape takes in all the hex digits that follow, and the
  // "a" of "any" is one.
  p.metadata = "<patch>\x01 any bytes</patch>";
  act(p.actions, bps::SourceRead, 1);
  p.source_crc = p.target_crc = test::crc_of(bytes_of("q"));
  const PatchFacts f = kBps.read(view(make_bps(p)));
  EXPECT_TRUE(f.problem.ok());
  EXPECT_EQ(f.description, p.metadata);
  EXPECT_EQ(f.pieces, 1u);
}

// Patches whose CRC is right and whose fields or actions are not, applied to "abcdefgh".
TEST(BpsRead, TableOfActionsAgainstTheSizes) {
  using A = PatchBytes;
  // Writes the action's number alone. That is a whole SourceRead; for the copy kinds it leaves the
  // offset out, or lets a row join one that offset() cannot write.
  auto read = [](int kind, std::uint64_t length) {
    A a;
    act(a, kind, length);
    return a;
  };
  // The text must not be empty: act stores length - 1, which would wrap for 0.
  auto literal = [](const std::string& s) {
    A a;
    act(a, bps::TargetRead, s.size());
    test::put_text(a, s);
    return a;
  };
  auto copy = [](int kind, std::uint64_t length, std::int64_t by) {
    A a;
    act(a, kind, length);
    offset(a, by);
    return a;
  };
  auto join = [](std::initializer_list<A> parts) {
    A a;
    for (const A& p : parts) a.insert(a.end(), p.begin(), p.end());
    return a;
  };
  const std::uint64_t kOver = kMaxTargetSize + 1;
  // In the rows that begin with "ab" and a TargetCopy of 2, the output is then "abab", the target
  // cursor stands at 2 and the output position at 4. Moving by -2 reads index 0, by +1 index 3,
  // and by +2 lands on index 4, which is not yet written and is refused.
  struct Case {
    const char* what;
    std::uint64_t source_size, target_size;
    A actions;
    Reason reason;
    std::string target;  // when None
    std::uint64_t metadata_size = ~std::uint64_t{0};
  } cases[] = {
      {"a SourceRead past the source's end", 8, 9, read(bps::SourceRead, 9), Reason::Malformed, ""},
      {"a SourceRead after the output passed the source's end", 8, 10,
       join({literal("012345678"), read(bps::SourceRead, 1)}), Reason::Malformed, ""},
      {"a SourceRead to the source's end exactly", 8, 8, read(bps::SourceRead, 8), Reason::None, "abcdefgh"},
      {"an action longer than what is left of the target", 8, 3, literal("abcd"), Reason::Malformed, ""},
      {"a SourceCopy moved before the source's start", 8, 2, copy(bps::SourceCopy, 2, -1), Reason::Malformed, ""},
      {"a SourceCopy moved past the source's end", 8, 1, copy(bps::SourceCopy, 1, 9), Reason::Malformed, ""},
      {"a SourceCopy reaching past the source's end", 8, 2, copy(bps::SourceCopy, 2, 7), Reason::Malformed, ""},
      {"a SourceCopy ending at the source's end", 8, 2, copy(bps::SourceCopy, 2, 6), Reason::None, "gh"},
      {"a SourceCopy moved from where the last one ended", 8, 4,
       join({copy(bps::SourceCopy, 2, 6), copy(bps::SourceCopy, 2, -8)}), Reason::None, "ghab"},
      {"a second SourceCopy moved past the end from there", 8, 3,
       join({copy(bps::SourceCopy, 2, 6), copy(bps::SourceCopy, 1, 0)}), Reason::Malformed, ""},
      {"a negative zero offset is zero", 8, 1, [] {
         // v = 1 is the sign bit with a size of 0, which must leave the cursor at 0 and copy "a".
         A a;
         act(a, bps::SourceCopy, 1);
         test::put_number(a, 1);
         return a;
       }(), Reason::None, "a"},
      {"a TargetCopy with nothing written", 8, 1, copy(bps::TargetCopy, 1, 0), Reason::Malformed, ""},
      {"a TargetCopy at the output position", 8, 2, join({literal("x"), copy(bps::TargetCopy, 1, 1)}),
       Reason::Malformed, ""},
      {"a TargetCopy repeating the byte before it", 8, 5, join({literal("x"), copy(bps::TargetCopy, 4, 0)}),
       Reason::None, "xxxxx"},
      {"a TargetCopy repeating a pattern it writes", 8, 7, join({literal("xyz"), copy(bps::TargetCopy, 4, 0)}),
       Reason::None, "xyzxyzx"},
      {"a TargetCopy moved before the start", 8, 3, join({literal("xy"), copy(bps::TargetCopy, 1, -1)}),
       Reason::Malformed, ""},
      {"a TargetCopy moved back from where the last one ended", 8, 5,
       join({literal("ab"), copy(bps::TargetCopy, 2, 0), copy(bps::TargetCopy, 1, -2)}), Reason::None, "ababa"},
      {"a TargetCopy going on from where the last one ended", 8, 5,
       join({literal("ab"), copy(bps::TargetCopy, 2, 0), copy(bps::TargetCopy, 1, 1)}), Reason::None, "ababb"},
      {"a TargetCopy moved from there to the output position", 8, 5,
       join({literal("ab"), copy(bps::TargetCopy, 2, 0), copy(bps::TargetCopy, 1, 2)}), Reason::Malformed, ""},
      {"a literal that runs into the footer", 8, 4, [] {
         // The action promises four bytes and only two come before the footer. This is Truncated
         // and not Malformed, because the bytes ran out; the footer must not be read as literal
         // data.
         A a;
         act(a, bps::TargetRead, 4);
         test::put_text(a, "xy");
         return a;
       }(), Reason::Truncated, ""},
      {"actions that stop short of the target", 8, 5, literal("abc"), Reason::Truncated, ""},
      {"no actions for a target", 8, 1, A{}, Reason::Truncated, ""},
      {"an action's number cut by the footer", 8, 1, A{0x00}, Reason::Truncated, ""},
      {"a copy without its offset", 8, 1, read(bps::SourceCopy, 1), Reason::Truncated, ""},
      {"an offset over 64 bits", 8, 1,
       join({read(bps::SourceCopy, 1), A{0x00, 0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80}}),
       Reason::Malformed, ""},
      {"a SourceCopy moved forward by 2^63 - 1 from past the start (a signed cursor wraps)", 8, 3,
       join({copy(bps::SourceCopy, 2, 2), read(bps::SourceCopy, 1),
             A{0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80}}),
       Reason::Malformed, ""},
      {"a TargetCopy moved back by 2^63 - 1 (a signed cursor wraps)", 8, 3,
       join({literal("xy"), read(bps::TargetCopy, 1), A{0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80}}),
       Reason::Malformed, ""},
      {"an offset as far as 64 bits go", 8, 1,
       join({read(bps::SourceCopy, 1), A{0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80}}),
       Reason::Malformed, ""},
      {"a length over 64 bits", 8, 1, A{0x00, 0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80},
       Reason::Malformed, ""},
      {"a target above the largest size", 8, kOver, A{}, Reason::TooLarge, ""},
      {"a source above the largest size", kOver, 1, literal("x"), Reason::TooLarge, ""},
      {"metadata longer than the patch", 8, 0, A{}, Reason::Truncated, "", 100},
      {"an empty target", 8, 0, A{}, Reason::None, ""},
  };
  const PatchBytes source = bytes_of("abcdefgh");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parts p;
    p.source_size = c.source_size;
    p.target_size = c.target_size;
    p.metadata_size = c.metadata_size;
    p.actions = c.actions;
    // Both image CRCs are right in the rows that succeed, and the patch CRC is right in all of
    // them, so a refusal can come only from the sizes or the actions.
    p.source_crc = test::crc_of(source);
    p.target_crc = test::crc_of(bytes_of(c.target));
    const PatchBytes patch = make_bps(p);
    const Applied r = run(patch, source);
    // The refusals of this table are all found while reading, and the run ends with the same
    // reason and no output.
    EXPECT_EQ(r.facts.problem.reason, c.reason);
    EXPECT_EQ(r.problem.reason, c.reason);
    if (c.reason == Reason::None) {
      EXPECT_EQ(r.out, bytes_of(c.target));
    } else {
      EXPECT_TRUE(r.out.empty());
    }
    // Only success is compared, not the reason for a refusal.
    EXPECT_EQ(minimal::bps(patch, source).ok, c.reason == Reason::None) << "the minimal decoder agrees";
  }
}

// The largest sizes, read from the patch alone (applying them would fill
// 512 MiB): at kMaxTargetSize a patch reads whole, one more or a size as far
// as 64 bits go is TooLarge.
TEST(BpsRead, SizesAtTheLargestReadAndBeyondAreTooLarge) {
  const std::uint64_t kAll = ~std::uint64_t{0};
  // One literal and a TargetCopy of kMaxTargetSize - 1 give exactly the largest size, from a patch
  // of a few bytes.
  PatchBytes repeat;  // one literal byte, repeated to the largest size
  act(repeat, bps::TargetRead, 1);
  repeat.push_back('x');
  act(repeat, bps::TargetCopy, kMaxTargetSize - 1);
  // The target cursor is still 0, one behind the output position after the literal, so offset 0
  // repeats that byte.
  offset(repeat, 0);
  PatchBytes whole_source;  // the whole source, read where it stands
  act(whole_source, bps::SourceRead, kMaxTargetSize);
  struct Case {
    const char* what;
    std::uint64_t source_size, target_size;
    PatchBytes actions;
    Reason reason;
    // Stays 0 for a size that is refused, since that happens before an action is counted.
    std::uint64_t pieces;
  } cases[] = {
      {"a target of the largest size from one byte", 0, kMaxTargetSize, repeat, Reason::None, 2},
      {"a source and a target of the largest size", kMaxTargetSize, kMaxTargetSize, whole_source, Reason::None, 1},
      {"a target one byte over the largest size", 0, kMaxTargetSize + 1, repeat, Reason::TooLarge, 0},
      {"a target as large as 64 bits go", 0, kAll, repeat, Reason::TooLarge, 0},
      {"a source as large as 64 bits go", kAll, 0, PatchBytes{}, Reason::TooLarge, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parts p;
    p.source_size = c.source_size;
    p.target_size = c.target_size;
    p.actions = c.actions;
    const PatchFacts f = kBps.read(view(make_bps(p)));
    EXPECT_EQ(f.problem.reason, c.reason);
    EXPECT_EQ(f.pieces, c.pieces);
    if (c.reason == Reason::None) {
      EXPECT_EQ(f.target_size, c.target_size);
    }
  }
}

// kMinSize is 4 + 3 + 12 = 19, so the 30-byte example cut to 0 to 18 bytes is Truncated. From 19
// to 29 bytes there is room for a footer, but the last twelve bytes are no longer the real one and
// the CRC fails.
TEST(BpsRead, EveryCutIsRefused) {
  for (std::size_t n = 0; n < kExample.size(); ++n) {
    SCOPED_TRACE(n);
    const PatchBytes cut = test::cut(kExample, n);
    const PatchFacts f = kBps.read(view(cut));
    // Too short for the footer, or a footer that is not this patch's.
    EXPECT_EQ(f.problem.reason, n < bps::kMinSize ? Reason::Truncated : Reason::PatchChecksum);
    // Starts with one byte in it, so the check below proves that a refused apply empties the
    // output and does not merely leave it alone.
    PatchBytes out{1};
    EXPECT_FALSE(kBps.apply(f, view(cut), view(bytes_of(kExampleSource)), out).ok());
    EXPECT_TRUE(out.empty());
  }
}

TEST(BpsRead, EveryFlippedBitIsRefused) {
  for (std::size_t i = 0; i < kExample.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE(i * 8 + bit);
      const PatchBytes damaged = test::with_byte(kExample, i, kExample[i] ^ (1 << bit));
      const PatchFacts f = kBps.read(view(damaged));
      // The signature is compared before the CRC, so damage in the first four bytes is Malformed.
      // Elsewhere a CRC-32 is certain to catch a single flipped bit, and a flip in the stored CRC
      // itself no longer matches the computed one.
      EXPECT_EQ(f.problem.reason, i < bps::kSignatureSize ? Reason::Malformed : Reason::PatchChecksum);
    }
  }
}

// With the patch CRC made right again, every flipped bit of the example is
// refused by a check of the structure, the source or the target, or still
// gives the same target (a SourceCopy turned TargetCopy can copy the same
// "ab"): never another target.
TEST(BpsRead, EveryFlippedBitUnderARightPatchCrcGivesTheTargetOrIsRefused) {
  const PatchBytes source = bytes_of(kExampleSource);
  // Skips the signature, and the last four bytes because reseal writes those anew and would undo
  // the flip.
  for (std::size_t i = bps::kSignatureSize; i + 4 < kExample.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE(i * 8 + bit);
      PatchBytes damaged = test::with_byte(kExample, i, kExample[i] ^ (1 << bit));
      test::reseal(damaged);
      const Applied r = run(damaged, source);
      const minimal::Result m = minimal::bps(damaged, source);
      // A flip may be harmless, so neither outcome is demanded here, only that both decoders agree
      // on it.
      EXPECT_EQ(r.problem.ok(), m.ok);
      if (r.problem.ok()) {
        EXPECT_EQ(r.out, m.out);
        EXPECT_EQ(r.out, bytes_of(kExampleTarget));
      }
    }
  }
}

TEST(BpsFits, TheImageBySizeAndCrc) {
  const PatchFacts f = kBps.read(view(kExample));
  // The size is judged before the CRC: "abcXYZXYZXYefghaX" has the target's 17 bytes but not its
  // CRC, so it is told as a wrong source size and not as a checksum error.
  struct Case {
    std::string image;
    Reason reason;
  } cases[] = {
      {kExampleSource, Reason::None},
      {kExampleTarget, Reason::AlreadyApplied},
      {"abcdefgX", Reason::SourceChecksum},    // the source's size, another CRC
      {"abcdefg", Reason::SourceSize},         // one byte short
      {"abcXYZXYZXYefghaX", Reason::SourceSize},  // the target's size, not the target
      {"", Reason::SourceSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const PatchBytes image = bytes_of(c.image);
    EXPECT_EQ(kBps.fits(f, view(kExample), view(image)).reason, c.reason);
    PatchBytes out;
    // apply makes the same check of the image by itself and gives the same reasons, without a call
    // to fits before it.
    EXPECT_EQ(kBps.apply(f, view(kExample), view(image), out).reason, c.reason);
  }
}

TEST(BpsApply, AWrongTargetCrcIsFoundAfterTheActions) {
  PatchBytes patch = kExample;
  // The example's footer starts at byte 18 and its first four bytes are the source CRC, so the
  // target CRC starts at 22, which is 0x16.
  patch[0x16] ^= 0x01;  // the target CRC
  test::reseal(patch);
  const Applied r = run(patch, bytes_of(kExampleSource));
  // Neither reading nor fits can notice the wrong CRC, as neither builds the target; only apply
  // has the bytes to compare.
  EXPECT_TRUE(r.facts.problem.ok());
  EXPECT_EQ(kBps.fits(r.facts, view(patch), view(bytes_of(kExampleSource))).reason, Reason::None);
  EXPECT_EQ(r.problem.reason, Reason::TargetChecksum);
}

TEST(BpsRecognize, NamesTheFormat) {
  // Seven bytes are too few for a readable patch, yet enough to name the format: recognition needs
  // just the whole signature.
  const PatchBytes first = bytes_of("BPS1\x80\x80\x80");
  const Recognition r = recognize(view(first));
  EXPECT_EQ(r.kind, FileKind::Patch);
  EXPECT_EQ(r.format, patch_format("BPS"));
  EXPECT_STREQ(r.name, "BPS");
  EXPECT_EQ(format_of(view(first)), &kBps);
  EXPECT_EQ(recognize(view(bytes_of("BPS"))).kind, FileKind::Unknown) << "a signature cut short";
}

// A BPS patch made for a BigEndian image, offered the image and its target in
// the other two layouts.
TEST(BpsLayouts, TheSourceAndTheTargetAreFoundInTheirBigEndianForm) {
  const test::Bytes image = test::make_image(64);
  test::Bytes target = image;
  std::memcpy(&target[0x20], "WXYZ", 4);
  Parts p;
  p.source_size = p.target_size = image.size();
  act(p.actions, bps::SourceRead, 0x20);
  act(p.actions, bps::TargetRead, 4);
  test::put_text(p.actions, "WXYZ");
  // SourceRead reads at the output position, so after 0x20 copied bytes and 4 literals it goes on
  // at 0x24 without an offset. The 28 bytes left make 32 + 4 + 28 = 64.
  act(p.actions, bps::SourceRead, 64 - 0x24);
  p.source_crc = test::crc_of(image);
  p.target_crc = test::crc_of(target);
  const PatchBytes patch = make_bps(p);
  const PatchFacts f = kBps.read(view(patch));
  ASSERT_TRUE(f.problem.ok());
  PatchBytes out;
  ASSERT_TRUE(kBps.apply(f, view(patch), view(image), out).ok());
  EXPECT_EQ(out, target);

  // Takes the bytes by value, because convert_layout works in place and the big-endian originals
  // are needed again on the next pass.
  auto in_layout = [](test::Bytes bytes, ImageLayout layout) {
    convert_layout(bytes.data(), bytes.size(), ImageLayout::BigEndian, layout);
    return bytes;
  };
  for (ImageLayout layout : {ImageLayout::PairSwapped, ImageLayout::LittleEndian}) {
    SCOPED_TRACE(layout_name(layout));
    const test::Bytes source_form = in_layout(image, layout);
    // If the converted image were not detected in this layout, the expectations below would not be
    // testing what they claim.
    ASSERT_EQ(detect_image_layout(source_form.data()), layout);
    const Fit a = fit_in_layouts(kBps, f, view(patch), view(source_form), layout);
    // Reordering keeps the size, so the image as it stands fails by CRC and not by size.
    // fits_layout then names the layout in which it is the source, holds_layout the one in which
    // it is already the target.
    EXPECT_EQ(a.as_is.reason, Reason::SourceChecksum);
    EXPECT_EQ(a.fits_layout, ImageLayout::BigEndian);
    EXPECT_EQ(a.holds_layout, ImageLayout::None);

    const test::Bytes target_form = in_layout(target, layout);
    const Fit b = fit_in_layouts(kBps, f, view(patch), view(target_form), layout);
    EXPECT_EQ(b.as_is.reason, Reason::SourceChecksum);
    EXPECT_EQ(b.fits_layout, ImageLayout::None);
    EXPECT_EQ(b.holds_layout, ImageLayout::BigEndian);
  }
  const Fit as_is = fit_in_layouts(kBps, f, view(patch), view(image), ImageLayout::BigEndian);
  EXPECT_TRUE(as_is.as_is.ok());
}

// Seeded random patches, mostly valid and some damaged, with right CRCs: the
// library and the minimal decoder agree on every one.
TEST(BpsDifferential, RandomPatchesAgreeWithTheMinimalDecoder) {
  int applied = 0;
  // The seed alone decides the patch, so the number in a failure's trace is enough to repeat it.
  for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
    SCOPED_TRACE(seed);
    test::Rng rng{seed};
    PatchBytes source(rng.below(48));
    for (auto& b : source) b = static_cast<std::uint8_t>(rng.next() >> 24);
    Parts p;
    p.source_size = source.size();
    std::uint64_t output = 0;
    const std::size_t count = rng.below(10);
    for (std::size_t k = 0; k < count; ++k) {
      const int kind = static_cast<int>(rng.below(4));
      // Adding 1 keeps the length from being 0, which an action cannot express. Most lengths are
      // short, so that a fair share of the patches stays within the small source.
      const std::uint64_t length = 1 + rng.below(rng.below(4) == 0 ? 40 : 6);
      act(p.actions, kind, length);
      if (kind == bps::TargetRead) {
        for (std::uint64_t i = 0; i < length; ++i) p.actions.push_back(static_cast<std::uint8_t>(rng.next() >> 24));
      } else if (kind != bps::SourceRead) {
        // Offsets from -20 to 20 land both inside and outside what may be copied.
        offset(p.actions, static_cast<std::int64_t>(rng.below(41)) - 20);
      }
      output += length;
    }
    // One patch in ten claims a byte more than its actions write, so it must be refused as ending
    // short of the target.
    p.target_size = output + (rng.below(10) == 0 ? 1 : 0);
    p.source_crc = test::crc_of(source) ^ (rng.below(20) == 0 ? 1u : 0u);
    if (rng.below(3) == 0) p.metadata = "m";
    PatchBytes patch = make_bps(p);
    // The target is not known until the actions have run, and the target CRC in the patch is still
    // 0. This first decoding is therefore done with its last argument false, to get the output
    // whose CRC belongs there.
    const minimal::Result made = minimal::bps(patch, source, false);
    // One in twenty of the decodable patches keeps the placeholder CRC, to exercise the refusal of
    // a wrong target.
    if (made.ok && rng.below(20) != 0) {
      const std::uint32_t crc = test::crc_of(made.out);  // the target's, into the footer
      // The target CRC is the middle field of the 12-byte footer, so it begins 8 bytes from the
      // end, least significant byte first.
      for (int i = 0; i < 4; ++i) patch[patch.size() - 8 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
    if (rng.below(4) == 0) {
      const std::size_t at = rng.below(patch.size() - 4);
      // The value is from 1 to 255, never 0, so the byte does change; the position stays clear of
      // the patch CRC, which is rewritten next.
      patch[at] ^= static_cast<std::uint8_t>(1 + rng.below(255));
    }
    // Has to follow the last change to the patch, or PatchChecksum would hide everything after it.
    test::reseal(patch);
    const Applied r = run(patch, source);
    const minimal::Result m = minimal::bps(patch, source);
    ASSERT_EQ(r.problem.ok(), m.ok) << static_cast<int>(r.problem.reason);
    if (m.ok) {
      ASSERT_EQ(r.out, m.out);
      ++applied;
    }
  }
  // Without this floor the test could pass while nearly all the patches were refused and hardly
  // any output was compared.
  EXPECT_GT(applied, 300) << "the generator makes enough valid patches to compare outputs";
}

// A BPS patch of two images: SourceRead where they agree, and where they
// differ a TargetRead, or for a run of one byte a TargetRead of it and a
// TargetCopy repeating it.
PatchBytes bps_of(const PatchBytes& s, const PatchBytes& t) {
  Parts p;
  p.source_size = s.size();
  p.target_size = t.size();
  // Follows the decoder's target cursor, since each TargetCopy offset counts from where the last
  // one ended.
  std::uint64_t target_cursor = 0;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t j = i;
    // Target bytes beyond the source's end count as different, so a longer target gets literals
    // there. The stretch found below always holds at least byte i, so the outer loop moves on each
    // time.
    const bool same = i < s.size() && s[i] == t[i];
    while (j < t.size() && (j < s.size() && s[j] == t[j]) == same) ++j;
    if (same) {
      // The output position equals i here, so SourceRead takes the matching bytes without an
      // offset.
      act(p.actions, bps::SourceRead, j - i);
    } else {
      for (std::size_t k = i; k < j;) {
        std::size_t run = 1;
        while (k + run < j && t[k + run] == t[k]) ++run;
        act(p.actions, bps::TargetRead, 1);
        p.actions.push_back(t[k]);
        // A run of one byte gets no TargetCopy, because a copy of length 0 cannot be written.
        if (run > 1) {
          act(p.actions, bps::TargetCopy, run - 1);
          // The copy starts at k, the literal just written, and ends at k + run - 1. For "aaaabbb"
          // with an empty source, the first copy is 3 bytes at offset 0 and leaves the cursor at
          // 3; the second starts at 4, so its offset is +1.
          offset(p.actions, static_cast<std::int64_t>(k) - static_cast<std::int64_t>(target_cursor));
          target_cursor = k + run - 1;
        }
        k += run;
      }
    }
    i = j;
  }
  p.source_crc = test::crc_of(s);
  p.target_crc = test::crc_of(t);
  return make_bps(p);
}

// The real image pairs beside the project, when they are there, both ways.
TEST(BpsCorpus, RealPairsGiveTheirTargets) {
  const std::vector<test::ImagePair> pairs = test::corpus_pairs();
  // Images that are not there skip the test and do not fail it.
  if (pairs.empty()) GTEST_SKIP() << "no corpus beside the project";
  for (const test::ImagePair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    const PatchBytes *old_image = &pair.old_image, *new_image = &pair.new_image;
    // Going both ways also covers a target shorter than its source whenever a pair's sizes differ.
    // The pairs hold pointers, so the images themselves are not copied.
    for (const auto& [from, to] : {std::pair{old_image, new_image}, std::pair{new_image, old_image}}) {
      const PatchBytes patch = bps_of(*from, *to);
      const Applied r = run(patch, *from);
      // The reason is printed as its number in the enum.
      ASSERT_TRUE(r.problem.ok()) << static_cast<int>(r.problem.reason);
      EXPECT_TRUE(r.out == *to);
      EXPECT_TRUE(minimal::bps(patch, *from).out == *to);
    }
  }
}

}  // namespace
}  // namespace ovp
