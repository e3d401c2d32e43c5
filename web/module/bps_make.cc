// The page's BPS patches: made by the library's writer (formats/bps/writer.h)
// and offered only after the patch has been read back through the seam as
// any BPS patch a player brings is read: the patch whole by its own checks,
// the original the source it names, and the original patched by it the
// modified image, byte for byte. A patch that fails any of these is a fault
// of the writer, and nothing is written.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <emscripten/emscripten.h>

#include "common/json.h"
#include "formats/bps/writer.h"
#include "formats/patch.h"
#include "web/module/exports.h"

namespace ovp::web {
namespace {

Bytes view(const std::vector<std::uint8_t>& bytes) { return Bytes{bytes.data(), bytes.size()}; }

// The patch read back through the seam: None when it is a BPS patch that
// reads whole, takes `original` and gives `modified`; else the first check
// that failed (Malformed when the seam does not take it for BPS, or the
// result differs from the modified image).
Problem check_made(const std::vector<std::uint8_t>& patch, const std::vector<std::uint8_t>& original,
                   const std::vector<std::uint8_t>& modified, PatchFacts& facts) {
  const PatchFormat* format = format_of(Bytes{patch.data(), std::min(patch.size(), kBidSize)});
  if (!format || format != patch_format("BPS")) return Problem{Reason::Malformed, 0};
  facts = format->read(view(patch));
  if (!facts.problem.ok()) return facts.problem;
  // Equal images: the original already is the target, which is what fits says.
  const Problem fits = format->fits(facts, view(patch), view(original));
  if (!fits.ok() && !(fits.reason == Reason::AlreadyApplied && original == modified)) return fits;
  std::vector<std::uint8_t> target;
  const Problem applied = format->apply(facts, view(patch), view(original), target);
  if (!applied.ok()) return applied;
  if (target != modified) return Problem{Reason::TargetChecksum, 0};
  return Problem{};
}

}  // namespace
}  // namespace ovp::web

using namespace ovp;
using namespace ovp::web;

// With `remove_inputs` (any text), the two images' files are removed once
// both are read: the module holds them from then on, and the page's files
// would only hold them a second time.
extern "C" EMSCRIPTEN_KEEPALIVE const char* ovp_make_bps(const char* original_path, const char* modified_path,
                                                          const char* description, const char* out_path,
                                                          const char* remove_inputs) {
  static std::string json;
  JsonObject o;
  const auto failed = [&](const char* error, const Problem& problem) {
    o.add_bool("ok", false).add_text("error", error).add("problem", problem_json(problem)).add("facts", kJsonNull);
    json = o.str();
    return json.c_str();
  };
  const WholeFile original = read_whole(original_path, kMaxTargetSize);
  if (original.error) return failed("original", Problem{});
  const WholeFile modified = read_whole(modified_path, kMaxTargetSize);
  if (modified.error) return failed("modified", Problem{});
  if (remove_inputs) {
    std::remove(original_path);
    std::remove(modified_path);
  }

  const std::vector<std::uint8_t> patch =
      bps::write_bps(view(original.bytes), view(modified.bytes), description ? description : "");
  PatchFacts facts;
  const Problem checked = check_made(patch, original.bytes, modified.bytes, facts);
  if (!checked.ok()) return failed("check", checked);
  if (!write_whole(out_path, patch)) return failed("write", Problem{});
  o.add_bool("ok", true)
      .add("error", kJsonNull)
      .add("problem", problem_json(Problem{}))
      .add_number("size", static_cast<std::int64_t>(patch.size()))
      .add("facts", facts_json(*patch_format("BPS"), facts));
  json = o.str();
  return json.c_str();
}
