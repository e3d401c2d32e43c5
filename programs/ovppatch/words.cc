// The one place where OVPPATCH puts a patch's verdict into words and decides
// whether -f goes past it.
#include <algorithm>

#include "programs/ovpinfo/messages.h"
#include "common/platform.h"
#include "programs/ovpfix/applier.h"
#include "programs/ovppatch/messages.h"
#include "programs/ovppatch/patcher.h"
#include "programs/words/verdict_words.h"

namespace ovp::patcher {

std::string verdict_line(const PatchVerdict& v, bool forced, bool waivable) {
  std::string words = ovp::words::verdict_words(v);
  if (forced) return words + msg::kForced;
  if (waivable) words += msg::kWaivable;
  return words;
}

std::string not_a_patch(const File& file) {
  const Recognition known = recognize(Bytes{file.view.data(), std::min(file.view.size(), kBidSize)});
  switch (known.kind) {
    case FileKind::Image: return info::msg::kSwapped;
    case FileKind::UnreadPatch: return format(info::msg::kUnreadPatch, known.name);
    case FileKind::Archive: return format(info::msg::kArchive, known.name);
    default: return msg::kNotAPatchRead;
  }
}

namespace {

// OVP's "Patch anyway" on the page is OVPFIX's -f: past a wrong country code
// or header checksum, nothing else. OVPFIX's own run decides, with -f, on a
// copy of the bytes in a temporary file beside the output.
bool ovpfix_forced(const File& patch, Bytes against, std::vector<std::uint8_t>& result) {
  const std::string copy = temp_name(state.output.path + ".ovpfix");
  state.temps.push_back(copy);
  std::FILE* out = open_file(copy.c_str(), "wb");
  const bool ok = out != nullptr && write_all(out, against.data, against.size);
  if (out == nullptr || std::fclose(out) != 0 || !ok) refuse(format(msg::kCannotWrite, copy.c_str(), "failed"));
  std::vector<std::string> words = {"OVPFIX", "-q", "-f", "-1", copy, "-2", patch.path};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const bool applied = applier::run(static_cast<int>(words.size()), argv.data()) == 0;
  if (applied) result = read_whole(copy.c_str(), kMaxTargetSize).copy();
  remove_file(copy.c_str());
  return applied;
}

}  // namespace

bool force_result(const PatchStep& step, Bytes against, std::vector<std::uint8_t>& result) {
  // The one verdict's rule: a result was made, and only its fit is in doubt.
  if (waivable(step.verdict)) return step.verdict.has_result && !result.empty();
  // OVP: another image by its identity, which OVPFIX -f may go past.
  if (std::string(step.format->key) == "OVP" && step.verdict.kind == VerdictKind::OtherImage)
    return ovpfix_forced(step.file, against, result);
  return false;
}

}  // namespace ovp::patcher
