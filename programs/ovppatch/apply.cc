// Apply and convert: the patches in the order given, each held against the
// result of the one before through the one verdict, and the layouts.
#include <cstring>

#include "common/crc32.h"
#include "common/platform.h"
#include "formats/bps/writer.h"
#include "programs/ovppatch/messages.h"
#include "programs/ovppatch/patcher.h"

namespace ovp::patcher {

namespace {

std::vector<std::uint8_t> converted(Bytes bytes, ImageLayout from, ImageLayout to) {
  std::vector<std::uint8_t> out(bytes.data, bytes.data + bytes.size);
  convert_layout(out.data(), out.size(), from, to);
  return out;
}


// Patch `n` (from 1) against `current`, in `layout`: its step, with the
// result in `result` when it applies.
PatchStep judge_step(std::size_t n, const char* path, Bytes current, ImageLayout layout,
                     std::vector<std::uint8_t>& result) {
  PatchStep step;
  step.file = read_whole(path, kMaxPatchSize);
  const Bytes patch = step.file.bytes();
  step.format = format_of(Bytes{patch.data, std::min(patch.size, kBidSize)});
  if (step.format == nullptr)
    refuse(format(msg::kRefusedPatch, n, path, not_a_patch(step.file).c_str()) + msg::kNothingWritten);
  const PatchFacts facts = step.format->read(patch);
  step.verdict = judge(facts, patch, current, &result);
  // For another form of the image: that form, patched and put back.
  std::vector<std::uint8_t> in_form;
  if (step.verdict.kind == VerdictKind::OtherLayout && layout != ImageLayout::None) {
    const ImageLayout form = step.verdict.layout;
    in_form = converted(current, layout, form);
    step.verdict = judge(facts, patch, bytes_of(in_form), &result);
    step.applied_in = form;
  } else if (step.verdict.has_result && step.verdict.layout != ImageLayout::None) {
    // A patch that cannot tell its image, applied to the form the verdict chose.
    step.applied_in = step.verdict.layout;
  }
  // Where the page would offer "Patch anyway", the result -f would keep.
  if (status(step.verdict) != 0)
    step.waivable = force_result(step, in_form.empty() ? current : bytes_of(in_form), result);
  if (!in_form.empty() && !result.empty()) {
    // The verdict speaks of the result as it is kept: in the image's layout.
    convert_layout(result.data(), result.size(), step.applied_in, layout);
    step.verdict.result_crc = crc32(0, result.data(), result.size());
  }
  step.words = verdict_line(step.verdict, false, step.waivable);
  return step;
}

}  // namespace

void run_apply() {
  if (state.undo_path && state.output_path && std::string(state.undo_path) == state.output_path)
    refuse(msg::kUndoIsOutput);
  // The outputs first: nothing is read for a run that could not write.
  const std::string output = state.output_path ? state.output_path : patched_name(state.image_path, state.layout);
  probe_output(state.output, output.c_str());
  if (state.undo_path) {
    probe_output(state.undo_output, state.undo_path);
    if (same_file(state.undo_path, output.c_str())) refuse(msg::kUndoIsOutput);
  }

  state.image = read_whole(state.image_path, kMaxTargetSize);
  const ImageLayout layout = state.image.layout;
  if (state.layout != ImageLayout::None && layout == ImageLayout::None)
    refuse(format(msg::kNoLayoutToConvert, state.image_path));
  if (lines_wanted()) say_line(msg::kImage, file_shown(state.image.path, state.image.bytes(), layout));

  // The bytes each patch is held against: the image, then each result.
  std::vector<std::uint8_t> current;
  bool changed = false;
  for (std::size_t i = 0; i < state.patch_paths.size(); ++i) {
    const std::size_t n = i + 1;
    std::vector<std::uint8_t> result;
    PatchStep step = judge_step(n, state.patch_paths[i], changed ? bytes_of(current) : state.image.bytes(), layout, result);
    const VerdictKind kind = step.verdict.kind;
    std::string line = format(msg::kPatchShown, step.file.path.c_str(), step.format->name, step.words.c_str());
    if (status(step.verdict) == 0) {
      current = std::move(result);
      changed = true;
    } else if (kind == VerdictKind::AlreadyHolds || kind == VerdictKind::OtherLayoutHolds) {
      step.held = true;
      if (n < state.patch_paths.size()) line += msg::kHeldSkipped;
    } else if (state.force && step.waivable) {
      current = std::move(result);
      changed = true;
      step.forced = true;
      step.words = verdict_line(step.verdict, true, true);
      line = format(msg::kPatchShown, step.file.path.c_str(), step.format->name, step.words.c_str());
    } else {
      state.steps.push_back(std::move(step));
      refuse(format(msg::kRefusedPatch, n, state.patch_paths[i], state.steps.back().words.c_str()) +
             msg::kNothingWritten);
    }
    say_line(format(msg::kPatch, n), line);
    if (step.applied_in != ImageLayout::None && !step.held)
      say_line(msg::kLayoutLabel, format(msg::kAppliedInForm, n, layout_shown(step.applied_in).c_str(),
                                         layout_shown(layout).c_str()));
    state.steps.push_back(std::move(step));
  }
  if (!changed) nothing_to_do(msg::kHoldsEvery);

  // The output in the image's own layout, or the one -l names.
  state.result_layout = state.layout != ImageLayout::None ? state.layout : layout;
  if (state.result_layout != layout) {  // (layout is not None: -l was refused for such an image)
    convert_layout(current.data(), current.size(), layout, state.result_layout);
    say_line(msg::kLayoutLabel,
             format(msg::kConverted, layout_shown(layout).c_str(), layout_shown(state.result_layout).c_str()));
  }
  state.result = std::move(current);
  if (lines_wanted()) say_line(msg::kOutput, file_shown(state.output.path, bytes_of(state.result), state.result_layout));

  if (state.undo_path) {
    // The way back, read back and applied in memory before it is kept.
    const Bytes image = state.image.bytes();
    state.undo = bps::write_bps(bytes_of(state.result), image, "");
    const PatchFormat* bps = patch_format("BPS");
    const Bytes undo = bytes_of(state.undo);
    const PatchFacts facts = bps->read(undo);
    std::vector<std::uint8_t> back;
    if (!facts.problem.ok() || !bps->apply(facts, undo, bytes_of(state.result), back).ok() ||
        back.size() != image.size || (image.size > 0 && std::memcmp(back.data(), image.data, image.size) != 0))
      refuse(format(msg::kCheckFailed, state.undo_path, msg::kTheImageBack));
    say_line(msg::kUndo,
             format(msg::kUndoWritten, state.undo_path, static_cast<unsigned long long>(state.undo.size())));
  }
}

void run_convert() {
  state.mode = "convert";
  if (state.undo_path) refuse(msg::kUndoNeedsApply);
  const ImageLayout wanted = state.layout != ImageLayout::None ? state.layout : layout_of_name(state.output_path);
  if (wanted == ImageLayout::None) refuse(format(msg::kNoOutputLayout, state.output_path));
  probe_output(state.output, state.output_path);
  state.image = read_whole(state.image_path, kMaxTargetSize);
  const ImageLayout layout = state.image.layout;
  if (layout == ImageLayout::None) refuse(format(msg::kNoLayoutToConvert, state.image_path));
  if (lines_wanted()) say_line(msg::kImage, file_shown(state.image.path, state.image.bytes(), layout));
  if (layout == wanted) nothing_to_do(format(msg::kAlreadyInLayout, layout_shown(wanted).c_str()));
  state.result = converted(state.image.bytes(), layout, wanted);
  state.result_layout = wanted;
  say_line(msg::kLayoutLabel, format(msg::kConverted, layout_shown(layout).c_str(), layout_shown(wanted).c_str()));
  if (lines_wanted()) say_line(msg::kOutput, file_shown(state.output.path, bytes_of(state.result), wanted));
}

}  // namespace ovp::patcher
