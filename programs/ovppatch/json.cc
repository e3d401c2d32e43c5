// OVPPATCH's JSON report (-j): one object of the run, through the one JSON
// writer. Its keys are listed in man/OVPPATCH.1.
#include <cstdio>

#include "common/crc32.h"
#include "common/json.h"
#include "programs/ovppatch/patcher.h"

namespace ovp::patcher {

namespace {

std::string layout_json(ImageLayout layout) {
  // The result is finished JSON, either a bare null or a quoted name, so callers pass it to add,
  // not to add_string, which takes a plain string.
  return layout == ImageLayout::None ? std::string(kJsonNull) : json_string(layout_name(layout));
}

std::string file_json(const std::string& path, Bytes bytes, ImageLayout layout, bool is_image) {
  JsonObject o(2);
  o.add_string("path", path);
  // For a file that is no image the key is left out altogether, while an image in no known layout
  // keeps it with null.
  if (is_image) o.add("layout", layout_json(layout));
  o.add_number("size", static_cast<std::int64_t>(bytes.size));
  o.add("crc32", json_hex32(crc32(0, bytes.data, bytes.size)));
  return o.str();
}

std::string step_json(const PatchStep& step) {
  JsonObject o(4);
  o.add_string("path", step.file.path);
  o.add_text("format", step.format ? step.format->key : nullptr);
  o.add_string("verdict", verdict_kind_name(step.verdict.kind));
  o.add_string("words", step.words);
  // judge_step sets this before it judges the converted image, so a step that was held or refused
  // can still name a layout here.
  o.add("appliedIn", layout_json(step.applied_in));
  o.add_bool("held", step.held);
  o.add_bool("forced", step.forced);
  return o.str();
}

}  // namespace

void print_json() {
  // A refused run may already hold result bytes in memory, so output and undo are described only
  // when the status is 0.
  const bool written = state.status == 0;
  JsonObject o(0);
  o.add_string("program", "OVPPATCH");
  o.add_string("mode", state.mode);
  o.add_number("status", state.status);
  // The path stays empty until read_whole has returned, so a run refused before that gives null.
  o.add("image", state.image.path.empty() ? kJsonNull
                                           : file_json(state.image.path, state.image.bytes(), state.image.layout, true));
  if (state.make)
    o.add("modified", state.modified.path.empty()
                          ? kJsonNull
                          : file_json(state.modified.path, state.modified.bytes(), state.modified.layout, true));
  JsonArray steps;
  // A patch refused for its verdict is listed last, because run_apply stores its step before
  // refusing; one whose format is not recognised is refused inside judge_step and never gets here.
  for (const PatchStep& step : state.steps) steps.add(step_json(step));
  o.add("patches", steps.str());
  o.add("output", written ? file_json(state.output.path, bytes_of(state.result), state.result_layout, !state.make) : kJsonNull);
  if (state.make) {
    o.add_text("patchFormat", state.made_format ? state.made_format->key : nullptr);
    // The BigEndian forms' digests, for the release notes.
    for (int i = 0; i < 2; ++i) {
      JsonObject d(2);
      d.add_string("crc32", state.digests[i][0]).add_string("md5", state.digests[i][1]).add_string("sha1", state.digests[i][2]);
      // Index 0 is the original and 1 the modified input; an empty CRC-32 string turns the whole
      // entry into null.
      o.add(i == 0 ? "originalZ64" : "modifiedZ64", state.digests[i][0].empty() ? kJsonNull : d.str());
    }
  }
  o.add("undo", written && state.undo_path ? file_json(state.undo_output.path, bytes_of(state.undo), ImageLayout::None, false)
                                          : kJsonNull);
  o.add_text("nothingToDo", state.nothing.empty() ? nullptr : state.nothing.c_str());
  o.add_text("error", state.error.empty() ? nullptr : state.error.c_str());
  std::printf("%s\n", o.str().c_str());
}

}  // namespace ovp::patcher
