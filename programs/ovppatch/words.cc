// The one place where OVPPATCH puts a patch's verdict into words and decides
// whether -f goes past it.
#include <algorithm>

#include "programs/ovpinfo/messages.h"
#include "programs/ovppatch/messages.h"
#include "programs/ovppatch/patcher.h"
#include "programs/words/verdict_words.h"

namespace ovp::patcher {

std::string verdict_line(const PatchVerdict& v, bool forced) {
  std::string words = ovp::words::verdict_words(v);
  if (forced) return words + msg::kForced;
  if (status(v) != 0 && force_passes(v)) words += msg::kWaivable;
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

// The page's "Patch anyway" rule: the verdict's own (formats/verdict.h).
bool force_passes(const PatchVerdict& v) { return waivable(v); }

}  // namespace ovp::patcher
