// The seam's contract, held over every registered format on the samples its
// folder gives (tests/contract.h): fits agrees with apply, "already holds"
// means applying changes nothing, a verdict that refuses keeps no byte, and a
// patch given alone (read and the whole check) is refused exactly where
// applying it to its source is refused for what the patch itself holds.
#include "tests/contract.h"

#include <gtest/gtest.h>

#include "common/crc32.h"
#include "formats/patch.h"
#include "formats/verdict.h"
#include "cartridge/layout.h"

namespace ovp::test {

std::map<std::string, ContractSamples>& samples_by_key() {
  static std::map<std::string, ContractSamples> samples;
  return samples;
}

bool register_contract(const char* key, ContractSamples samples) {
  samples_by_key()[key] = samples;
  return true;
}

const std::map<std::string, ContractSamples>& contract_samples() { return samples_by_key(); }

namespace {

ovp::Bytes view(const Bytes& b) { return ovp::Bytes{b.data(), b.size()}; }

bool source_reason(Reason r) {
  return r == Reason::SourceSize || r == Reason::SourceChecksum || r == Reason::SourceMismatch ||
         r == Reason::SourceTooShort;
}

// What only an image can tell: applying to the patch's own source finds no
// other reason than these where the patch alone reads whole.
bool needs_the_image(Reason r) { return source_reason(r) || r == Reason::TargetChecksum; }

// The patch given alone against the patch applied to its source: the same
// refusals, with the same reason at the same byte, unless applying finds
// first what only the image tells.
void alone_as_applied(const PatchFormat& format, const Bytes& patch, const Bytes& source) {
  const PatchFacts read = format.read(view(patch));
  if (!read.problem.ok()) return;  // refused alone and with an image alike (judge)
  const PatchFacts alone = read_alone(format, view(patch));
  EXPECT_TRUE(alone.whole_checked);
  EXPECT_EQ(status(judge_alone(read, view(patch))) == 0, alone.problem.ok());
  Bytes out;
  const Problem applied = format.apply(read, view(patch), view(source), out);
  if (!alone.problem.ok() && needs_the_image(applied.reason)) {
    // What the image tells may be found first, no later in the patch.
    EXPECT_LE(applied.at, alone.problem.at) << reason_name(applied.reason) << " after the patch's own problem";
  } else if (!alone.problem.ok()) {
    EXPECT_EQ(reason_name(applied.reason), std::string(reason_name(alone.problem.reason)))
        << "refused alone, and applying says otherwise";
    EXPECT_EQ(applied.at, alone.problem.at);
    EXPECT_EQ(applied.piece, alone.problem.piece);
  } else if (!applied.ok()) {
    EXPECT_TRUE(needs_the_image(applied.reason))
        << "whole alone, and applying to its source says " << reason_name(applied.reason);
  }
}

// One image against one patch: the format's operations and the verdict agree.
void hold(const PatchFormat& format, const PatchFacts& facts, const Bytes& patch, const Bytes& image) {
  const Problem fit = format.fits(facts, view(patch), view(image));
  Bytes out;
  const Problem applied = format.apply(facts, view(patch), view(image), out);
  if (fit.ok()) {
    EXPECT_TRUE(applied.ok()) << "fits says None, apply says " << reason_name(applied.reason);
  }
  if (source_reason(fit.reason)) {
    EXPECT_FALSE(applied.ok()) << "fits says " << reason_name(fit.reason) << ", apply succeeds";
  }
  if (fit.reason == Reason::AlreadyApplied && applied.ok()) {
    EXPECT_EQ(out, image) << "fits says AlreadyApplied, and applying changes the image";
  }

  Bytes result = {0xEE};  // a result left from before is emptied
  const PatchVerdict v = judge(facts, view(patch), view(image), &result);
  EXPECT_EQ(v.format, &format);
  if (!v.has_result) {
    EXPECT_TRUE(result.empty()) << verdict_kind_name(v.kind) << " keeps " << result.size() << " bytes";
  } else {
    EXPECT_EQ(result.size(), v.result_size);
    // Taken of the result, or passed on from the target's CRC-32 the apply checked.
    EXPECT_EQ(v.result_crc, crc32(0, result.data(), result.size())) << verdict_kind_name(v.kind);
  }
  if (status(v) == 0) {
    EXPECT_TRUE(v.has_result) << "a green verdict without a result";
  }
  if (waivable(v)) {
    EXPECT_TRUE(v.has_result) << "waivable without a result to keep";
  }
  if (v.kind == VerdictKind::AlreadyHolds) {
    // In the form that holds it (the image as it stands, or the layout named).
    Bytes form = image;
    if (v.layout != ImageLayout::None) convert_layout(form.data(), form.size(), v.image_layout, v.layout);
    Bytes again;
    const Problem p = format.apply(facts, view(patch), view(form), again);
    EXPECT_TRUE(!p.ok() || again == form) << "already holds, and applying changes the image";
  }
  if (v.kind == VerdictKind::Applies && v.layout == ImageLayout::None) {
    EXPECT_TRUE(applied.ok());
    EXPECT_EQ(result, out) << "the verdict's result is the apply's";
  }
}

TEST(SeamContract, EveryRegisteredFormatKeepsIt) {
  for (const PatchFormat* format : patch_formats()) {
    SCOPED_TRACE(format->key);
    EXPECT_EQ(patch_format(format->key), format) << "keys are unique";
    const auto found = contract_samples().find(format->key);
    ASSERT_NE(found, contract_samples().end())
        << "formats/<its folder>/contract_test.cc registers no samples for " << format->key;
    const std::vector<ContractSample> samples = found->second();
    ASSERT_FALSE(samples.empty());
    for (const ContractSample& s : samples) {
      SCOPED_TRACE(s.what);
      ASSERT_TRUE(format->bid(ovp::Bytes{s.patch.data(), std::min(s.patch.size(), kBidSize)}));
      const PatchFacts facts = format->read(view(s.patch));
      ASSERT_TRUE(facts.problem.ok()) << reason_name(facts.problem.reason);
      EXPECT_EQ(facts.format, format);
      const PatchVerdict alone = judge_alone(facts, view(s.patch));
      EXPECT_EQ(status(alone), 0) << verdict_kind_name(alone.kind);
      // The source gives a result; every other image is held too.
      Bytes target;
      ASSERT_TRUE(format->apply(facts, view(s.patch), view(s.source), target).ok());
      Bytes other = s.source;
      for (std::size_t i = 64; i < other.size(); i += 97) other[i] ^= 0x5A;
      const std::vector<std::pair<const char*, Bytes>> images = {
          {"its source", s.source},
          {"its target", target},
          {"another image", other},
          {"its source cut short", cut(s.source, s.source.size() / 2)},
          {"its source pair-swapped", pair_swap(s.source)},
          {"its source word-swapped", word_swap(s.source)},
          {"no bytes", Bytes{}},
      };
      for (const auto& [what, image] : images) {
        SCOPED_TRACE(what);
        hold(*format, facts, s.patch, image);
      }
      // Every byte of the patch changed: alone as applied.
      for (std::size_t at = 0; at < s.patch.size(); ++at) {
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
          Bytes changed = s.patch;
          changed[at] ^= flip;
          SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(flip));
          alone_as_applied(*format, changed, s.source);
        }
      }
      // And every cut of the patch is refused or still keeps the contract.
      for (std::size_t size = 0; size < s.patch.size(); ++size) {
        const Bytes part = cut(s.patch, size);
        alone_as_applied(*format, part, s.source);
        const PatchFacts cut_facts = format->read(view(part));
        if (!cut_facts.problem.ok()) {
          Bytes result = {0xEE};
          const PatchVerdict v = judge(cut_facts, view(part), view(s.source), &result);
          EXPECT_NE(status(v), 0);
          EXPECT_TRUE(result.empty());
          continue;
        }
        hold(*format, cut_facts, part, s.source);
      }
    }
  }
}

}  // namespace
}  // namespace ovp::test
