// The page's exports over the seam (formats/patch.h): what a file is, how an
// image stands against a patch, and the target written through the patch's
// format. They name no format: a new format behind the seam is offered by
// them as it is registered.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <emscripten/emscripten.h>

#include "cartridge/boot.h"
#include "cartridge/digests.h"
#include "cartridge/layout.h"
#include "common/crc32.h"
#include "common/json.h"
#include "common/platform.h"
#include "common/text.h"
#include "formats/patch.h"
#include "formats/verdict.h"
#include "programs/words/verdict_words.h"
#include "web/module/exports.h"

namespace ovp::web {

WholeFile read_whole(const char* path, std::uint64_t limit) {
  WholeFile file;
  std::FILE* in = path ? open_file(path, "rb") : nullptr;
  if (!in) {
    file.error = "open";
    return file;
  }
  const std::int64_t size = seek_to_end(in);
  if (size < 0) {
    file.error = "read";
  } else if (static_cast<std::uint64_t>(size) > limit) {
    file.error = "size";
  } else {
    file.bytes.resize(static_cast<std::size_t>(size));
    const std::int64_t got = size > 0 ? read_at(in, 0, file.bytes.data(), file.bytes.size()) : 0;
    if (got != size) file.error = "read";
  }
  std::fclose(in);
  return file;
}

bool write_whole(const char* path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* out = open_file(path, "wb");
  if (!out) return false;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  const bool closed = std::fclose(out) == 0;
  if (written && closed) return true;
  std::remove(path);
  return false;
}

namespace {

using File = WholeFile;

Bytes view(const std::vector<std::uint8_t>& bytes) { return Bytes{bytes.data(), bytes.size()}; }

const char* kind_name(FileKind kind) {
  switch (kind) {
    case FileKind::Patch: return "patch";
    case FileKind::UnreadPatch: return "unreadPatch";
    case FileKind::Image: return "image";
    case FileKind::Archive: return "archive";
    case FileKind::Empty: return "empty";
    case FileKind::Unknown: break;
  }
  return "unknown";
}

}  // namespace


std::string problem_json(const Problem& problem) {
  return JsonObject()
      .add_string("reason", reason_name(problem.reason))
      .add_number("at", static_cast<std::int64_t>(problem.at))
      .add_number("limit", static_cast<std::int64_t>(problem.limit))
      .add_number("piece", static_cast<std::int64_t>(problem.piece))
      .str();
}

std::string facts_json(const PatchFormat&, const PatchFacts& facts) {
  // OVPINFO's one writer of them.
  JsonObject o;
  info::add_seam_facts(o, facts);
  return o.str();
}

namespace {

// What a file is: {kind, name, layout, size, error, facts}.
std::string identify_json(const File& file) {
  JsonObject o;
  if (file.error) {
    return o.add_string("kind", "unreadable").add_string("error", file.error).str();
  }
  const Bytes first{file.bytes.data(), std::min(file.bytes.size(), kBidSize)};
  const Recognition r = recognize(first);
  o.add_string("kind", kind_name(r.kind))
      .add_string("name", r.name)
      .add("layout", layout_json(r.layout))
      .add_number("size", static_cast<std::int64_t>(file.bytes.size()))
      .add("error", kJsonNull);
  if (r.kind == FileKind::Patch) {
    // A patch given alone: checked whole, as OVPINFO checks it.
    o.add("facts", facts_json(*r.format, read_alone(*r.format, view(file.bytes))));
  } else {
    o.add("facts", kJsonNull);
  }
  return o.str();
}

// An image and a patch read, recognised and judged by the one verdict, or
// why not.
struct Pair {
  File image;
  File patch;
  const PatchFormat* format = nullptr;  // nullptr: the patch is no patch read here
  PatchFacts facts;
  PatchVerdict verdict;
  std::vector<std::uint8_t> result;  // in the image's own layout, when verdict.has_result
};

Pair judge_files(const char* image_path, const char* patch_path) {
  Pair pair;
  pair.image = read_whole(image_path, kMaxTargetSize);
  pair.patch = read_whole(patch_path, kMaxPatchSize);
  if (pair.image.error || pair.patch.error) return pair;
  pair.format = format_of(Bytes{pair.patch.bytes.data(), std::min(pair.patch.bytes.size(), kBidSize)});
  if (!pair.format) return pair;
  pair.facts = pair.format->read(view(pair.patch.bytes));
  pair.verdict = judge(pair.facts, view(pair.patch.bytes), view(pair.image.bytes), &pair.result);
  return pair;
}

}  // namespace

}  // namespace ovp::web

using namespace ovp;
using namespace ovp::web;

extern "C" EMSCRIPTEN_KEEPALIVE const char* ovp_identify(const char* path) {
  static std::string json;
  json = identify_json(read_whole(path, kMaxPatchSize));  // an image or a patch
  return json.c_str();
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* ovp_examine(const char* image_path, const char* patch_path) {
  static std::string json;
  const File image = read_whole(image_path, kMaxTargetSize);
  const File patch = read_whole(patch_path, kMaxPatchSize);
  JsonObject o;
  o.add("image", identify_json(image)).add("patch", identify_json(patch));
  const Recognition r = patch.error ? Recognition{}
                                    : recognize(Bytes{patch.bytes.data(), std::min(patch.bytes.size(), kBidSize)});
  // The one verdict, for any format read; then OVP's own examination (the
  // rows of the front and OVPFIX's lines), or for any other format
  // OVPINFO's report, the same verdict in it.
  if (r.kind == FileKind::Patch) {
    const Pair pair = judge_files(image_path, patch_path);
    o.add("verdict", pair.format ? info::verdict_json(pair.verdict) : kJsonNull);
  } else {
    o.add("verdict", kJsonNull);
  }
  if (r.kind == FileKind::Patch && r.format == patch_format("OVP"))
    o.add("report", ovp_report_json(image_path, patch_path));
  else if (r.kind == FileKind::Patch)
    o.add("report", info::report_json(info::examine(image_path, patch_path, false), false));
  else
    o.add("report", kJsonNull);
  json = o.str();
  return json.c_str();
}

// {"ok", "error", "problem", "verdict" (its kind), "convertedTo", "size"}.
extern "C" EMSCRIPTEN_KEEPALIVE const char* ovp_apply(const char* image_path, const char* patch_path,
                                                       const char* out_path, const char* force) {
  static std::string json;
  JsonObject o;
  const auto failed = [&](const char* error, const Problem& problem, const char* kind) {
    o.add_bool("ok", false).add_text("error", error).add("problem", problem_json(problem));
    o.add_text("verdict", kind).add("convertedTo", kJsonNull);
    json = o.str();
    return json.c_str();
  };
  // In place (out_path is image_path): the image's file is replaced once the
  // result is made and kept by the verdict; a failed write puts the image
  // back as it was.
  Pair pair = judge_files(image_path, patch_path);
  if (pair.image.error) return failed("image", Problem{}, nullptr);
  if (pair.patch.error) return failed("patch", Problem{}, nullptr);
  if (!pair.format) return failed("notAPatch", Problem{}, nullptr);
  const char* kind = verdict_kind_name(pair.verdict.kind);
  // The one verdict's rule; an image in another layout is converted, as the
  // page offers it.
  if (!keeps_result(pair.verdict, true, force && *force)) return failed(nullptr, pair.verdict.problem, kind);
  const bool in_place = out_path && image_path && std::strcmp(out_path, image_path) == 0;
  if (in_place) std::remove(image_path);
  if (!write_whole(out_path, pair.result)) {
    if (in_place) write_whole(image_path, pair.image.bytes);
    return failed("write", Problem{}, kind);
  }
  o.add_bool("ok", true)
      .add("error", kJsonNull)
      .add("problem", problem_json(Problem{}))
      .add_string("verdict", kind)
      .add("convertedTo", layout_json(pair.verdict.layout))
      .add_number("size", static_cast<std::int64_t>(pair.result.size()));
  json = o.str();
  return json.c_str();
}

// The digests release lists give for an image: CRC-32, MD5 and SHA-1 of the
// file as it is and, when its first bytes tell another layout, of its
// BigEndian form. The file is read in pieces (whole words, so that each
// converts on its own), never whole: the module holds no copy of the image.
// The piece is the module's own, outside its heap: an image read whole just
// before lets go of its memory, and a piece taken from that memory (and the
// result's text put after it) would split it, so that the next image read
// whole (the preview's trial) would take new memory, which never shrinks.
namespace ovp::web {
namespace {

std::string digests_json(const DigestSet& d) {
  return JsonObject()
      .add("crc32", json_hex32(d.crc32))
      .add_string("md5", d.md5)
      .add_string("sha1", d.sha1)
      .str();
}

}  // namespace
}  // namespace ovp::web

extern "C" EMSCRIPTEN_KEEPALIVE const char* ovp_digests(const char* path) {
  static std::string json;
  JsonObject o;
  const auto failed = [&](const char* error) {
    json = o.add_text("error", error).add("asIs", kJsonNull).add("bigEndian", kJsonNull).str();
    return json.c_str();
  };
  std::FILE* in = path ? open_file(path, "rb") : nullptr;
  if (!in) return failed("open");
  const std::int64_t size = seek_to_end(in);
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxTargetSize) {
    std::fclose(in);
    return failed(size < 0 ? "read" : "size");
  }
  alignas(16) static std::uint8_t piece[ImageDigests::kPieceSize];
  std::unique_ptr<ImageDigests> digests;
  for (std::int64_t at = 0; at < size || !digests;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - at, ImageDigests::kPieceSize));
    if (read_at(in, at, piece, want) != static_cast<std::int64_t>(want)) {
      std::fclose(in);
      return failed("read");
    }
    if (!digests) {
      const ImageLayout layout = want >= kOrderSignatureSize ? detect_image_layout(piece) : ImageLayout::None;
      digests = std::make_unique<ImageDigests>(layout, true);
    }
    digests->update(piece, want);
    at += static_cast<std::int64_t>(want);
  }
  std::fclose(in);
  o.add("error", kJsonNull).add("asIs", digests_json(digests->finish_as_is()));
  o.add("bigEndian", digests->converts() ? digests_json(digests->finish_big_endian()) : kJsonNull);
  json = o.str();
  return json.c_str();
}

// The patch judged in memory, nothing written: what the preview shows of the
// result. {"ok" (a result was made), "error" and "problem" as ovp_apply gives
// them, "convertedTo" (the layout it was applied in, or null), "size",
// "crc32" (the result's) and "result": the boot verdict of the result, in
// the image's own layout (boot_json), or null}.
extern "C" EMSCRIPTEN_KEEPALIVE const char* ovp_trial(const char* image_path, const char* patch_path) {
  static std::string json;
  Pair pair = judge_files(image_path, patch_path);
  JsonObject o;
  const auto failed = [&](const char* error, const Problem& problem) {
    o.add_bool("ok", false).add_text("error", error).add("problem", problem_json(problem));
    o.add("convertedTo", kJsonNull).add("result", kJsonNull);
    json = o.str();
    return json.c_str();
  };
  if (pair.image.error) return failed("image", Problem{});
  if (pair.patch.error) return failed("patch", Problem{});
  if (!pair.format) return failed("notAPatch", Problem{});
  if (!pair.verdict.has_result) return failed(nullptr, pair.verdict.problem);
  const BootFacts boot = boot_facts(pair.result.data(), pair.result.size());
  o.add_bool("ok", true)
      .add("error", kJsonNull)
      .add("problem", problem_json(Problem{}))
      .add("convertedTo", layout_json(pair.verdict.layout))
      .add_number("size", static_cast<std::int64_t>(pair.result.size()))
      .add("crc32", json_hex32(pair.verdict.result_crc))
      .add("result", boot_json(boot_verdict(boot), boot.boot_code_crc));
  json = o.str();
  return json.c_str();
}
