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

// The header and each window's layout and section lengths: what the facts
// and `fits` need. The sections and instructions are left to `check` (a
// patch given alone) and to `apply` (with an image), which decode them.
PatchFacts read(Bytes patch) {
  PatchFacts facts;
  facts.format = &kVcdiffPatchFormat;
  vcdiff::FileFacts file;
  facts.problem = vcdiff::decode(patch, Bytes{}, vcdiff::Mode::Layout, nullptr, file);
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
    facts.pieces = file.windows;
    // Every window's Adler-32 tells the image it is decoded from.
    facts.identifies_source = file.all_checksums;
  }
  return facts;
}

// The rest of every part of the file read as the format requires: each
// window's sections decompressed and its instructions run without output;
// only the copies' bytes and the Adler-32s need the source.
Problem check(const PatchFacts&, Bytes patch) {
  vcdiff::FileFacts file;
  return vcdiff::decode(patch, Bytes{}, vcdiff::Mode::Check, nullptr, file);
}

// Whether `image` has the size of the target and every window's Adler-32:
// a walk over the windows, nothing kept.
bool is_target(const PatchFacts& facts, Bytes patch, Bytes image) {
  if (!facts.identifies_source || image.size != facts.target_size) return false;
  bool holds = true;
  const Problem walked = vcdiff::walk_windows(patch, [&](const vcdiff::WindowFacts& window) {
    const std::uint8_t* at = image.data + window.target_offset;
    holds = vcdiff::adler32(at, static_cast<std::size_t>(window.target_size)) == window.checksum;
    return holds;
  });
  return walked.ok() && holds;
}

// The trial decodes the windows up to the first that copies from the source.
// That window's Adler-32 failing is SourceMismatch, with the window's offset
// and index: it cannot tell another image from a damaged window. An earlier
// window owes nothing to the image: its failure stays TargetChecksum.
Problem fits(const PatchFacts& facts, Bytes patch, Bytes image) {
  if (is_target(facts, patch, image)) return Problem{Reason::AlreadyApplied, 0};
  vcdiff::FileFacts file;
  const Problem layout = vcdiff::decode(patch, Bytes{}, vcdiff::Mode::Layout, nullptr, file);
  if (!layout.ok()) return layout;
  if (!file.copies_source) return Problem{};  // any image will do
  std::vector<std::uint8_t> output;
  Problem p = vcdiff::decode(patch, image, vcdiff::Mode::Trial, &output, file);
  if (p.reason == Reason::TargetChecksum) {
    bool from_source = false;
    vcdiff::walk_windows(patch, [&](const vcdiff::WindowFacts& window) {
      from_source = window.index == p.piece && window.copies_source;
      return window.index < p.piece;
    });
    if (from_source) p.reason = Reason::SourceMismatch;
  }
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
                                                bid, read, check, fits, apply};

}  // namespace ovp
