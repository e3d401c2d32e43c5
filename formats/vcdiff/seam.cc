// VCDIFF behind the seam (formats/patch.h).
//
// A VCDIFF file records nothing of its source but, from xdelta3, a name and
// an Adler-32 of each window's output. So an image is held against a patch by
// a trial: the first window that copies from the source is decoded from the
// image and checked by its Adler-32. An image whose every window matches the
// window's Adler-32, at the target's size, already is the target.
#include <cstring>

#include "formats/patch.h"
#include "formats/vcdiff/vcdiff.h"

namespace ovp {

extern const PatchFormat kVcdiffPatchFormat;

namespace {

// A VCDIFF file of any version bids; read refuses the versions it does not read.
constexpr std::size_t kBidMagicSize = 3;

bool bid(Bytes first) {
  return first.size >= kBidMagicSize && std::memcmp(first.data, vcdiff::kMagic, kBidMagicSize) == 0;
}

const char* compressor_name(std::uint8_t id) {
  switch (id) {
    case vcdiff::kCompressorLzma: return "LZMA";
    case vcdiff::kCompressorDjw: return "DJW";
    case vcdiff::kCompressorFgk: return "FGK";
    default: return "";
  }
}

PatchFacts read(Bytes patch) {
  PatchFacts facts;
  facts.format = &kVcdiffPatchFormat;
  vcdiff::FileFacts file;
  facts.problem = vcdiff::decode(patch, Bytes{}, vcdiff::Mode::Headers, nullptr, file);
  std::string target_name, source_name;
  if (file.has_app_header) {
    if (vcdiff::split_app_header(file.app_header, target_name, source_name)) {
      facts.description = source_name.empty() ? target_name : source_name + " to " + target_name;
    } else {
      facts.description = file.app_header;
    }
  }
  // Its own facts, as every front end shows them.
  if (!source_name.empty()) facts.rows.push_back({"source name", "source_name", source_name});
  if (!target_name.empty()) facts.rows.push_back({"target name", "target_name", target_name});
  const char* compressor = compressor_name(file.compressor);
  facts.rows.push_back({"compressor", "compressor", *compressor ? compressor : "none"});
  if (facts.problem.ok()) {
    facts.has_target_size = true;
    facts.target_size = file.target_size;
    facts.pieces = file.windows.size();
    // Every window's Adler-32 tells the image it is decoded from.
    facts.identifies_source = file.all_checksums;
  }
  return facts;
}

// Whether `image` has the size of the target and every window's Adler-32.
bool is_target(const vcdiff::FileFacts& file, Bytes image) {
  if (!file.all_checksums || image.size != file.target_size) return false;
  for (const vcdiff::WindowFacts& window : file.windows) {
    const std::uint8_t* at = image.data + window.target_offset;
    if (vcdiff::adler32(at, static_cast<std::size_t>(window.target_size)) != window.checksum) return false;
  }
  return true;
}

Problem fits(const PatchFacts&, Bytes patch, Bytes image) {
  vcdiff::FileFacts file;
  const Problem headers = vcdiff::decode(patch, Bytes{}, vcdiff::Mode::Headers, nullptr, file);
  if (!headers.ok()) return headers;
  if (is_target(file, image)) return Problem{Reason::AlreadyApplied, 0};
  bool uses_source = false;
  for (const vcdiff::WindowFacts& window : file.windows) uses_source = uses_source || window.copies_source;
  if (!uses_source) return Problem{};  // any image will do
  // The trial.
  std::vector<std::uint8_t> output;
  vcdiff::FileFacts trial;
  const Problem p = vcdiff::decode(patch, image, vcdiff::Mode::Trial, &output, trial);
  if (p.reason == Reason::TargetChecksum) return Problem{Reason::SourceMismatch, p.at};
  return p;
}

Problem apply(const PatchFacts& facts, Bytes patch, Bytes source, std::vector<std::uint8_t>& target) {
  target.clear();
  if (facts.has_target_size) target.reserve(static_cast<std::size_t>(facts.target_size));
  vcdiff::FileFacts file;
  return vcdiff::decode(patch, source, vcdiff::Mode::Apply, &target, file);
}

}  // namespace

extern const PatchFormat kVcdiffPatchFormat = {"xdelta (VCDIFF)", "VCDIFF", "window", "windows", "Adler-32",
                                                ".xdelta .vcdiff .xd3", true, false, false, kMaxTargetSize,
                                                bid, read, fits, apply};

}  // namespace ovp
