// OVPMAKE's run: options, probes, the fixed front of the patch, the scan, the
// end of the run, and the one way out of a failure.
#include "common/options.h"
#include "common/platform.h"
#include "common/program.h"
#include "programs/ovpmake/creator.h"
#include "programs/ovpmake/messages.h"
#include "formats/ovp/ovp_format.h"

namespace ovp::creator {

State state;

namespace {

// Says a message unless quiet, then flushes.
void say(const char* format, const char* path = nullptr) { ovp::say(state.quiet, format, path); }

void parse_options(int argc, char* const* argv) {
  int path_count = 0;
  const bool known = ovp::parse_options(msg::kProgram, argc, argv, "1:2:o:d:q", [&](int letter, const char* argument) {
    switch (letter) {
      case '1': state.original_path = argument; ++path_count; break;
      case '2': state.modified_path = argument; ++path_count; break;
      case 'o': state.output_path = argument; ++path_count; break;
      case 'd': state.description = argument; break;
      case 'q': state.quiet = true; break;
    }
  });
  if (!known) fail(nullptr);
  if (path_count != 3 || !state.original_path || !state.modified_path || !state.output_path) {
    print_usage(msg::kProgram);
    fail(nullptr);
  }
}

// An input must open, start with an image signature and be describable.
void probe_input(const char* path) {
  std::FILE* file = open_file(path, "rb");
  if (file == nullptr) fail(nullptr);
  std::uint8_t first[kOrderSignatureSize];
  const std::int64_t got = read_up_to(file, first, sizeof first);
  const bool regular = is_regular_stream(file);
  const bool signed_image = got == kOrderSignatureSize && detect_image_order(first) != ImageOrder::None;
  const std::int64_t size = signed_image ? seek_to_end(file) : 0;
  std::fclose(file);
  // A file whose read fails is a failing disk; anything else that cannot be
  // read (a folder) is no image.
  if (got < 0 && regular) fail(msg::kReadFailed);
  if (!signed_image) {
    say(msg::kInvalidImage, path);
    fail(nullptr);
  }
  if (size < 0) fail(msg::kReadFailed);
  if (size >= kMaxImageSize) {
    say(msg::kTooLarge, path);
    fail(nullptr);
  }
}

// The output must not be an input, and must be creatable: it is probed by
// creating the output stream itself, so nothing that stands at the output
// path is emptied or removed here. A file there that may not be written is
// not replaced either.
void probe_output() {
  state.output_target = resolve_links(state.output_path);
  for (const char* input : {state.original_path, state.modified_path}) {
    if (same_file(state.output_path, input) || same_file(state.output_target.c_str(), input)) {
      say(msg::kOutputIsInput);
      fail(nullptr);
    }
  }
  const char* target = state.output_target.c_str();
  const bool stands = path_exists(target);
  state.output_replaced = !stands || is_regular_file(target);
  if (state.output_replaced && stands && !can_open(target, "rb+")) fail(nullptr);
  if (!output_open(target, state.output_replaced)) fail(nullptr);
}

void open_inputs() {
  state.original_stream = open_file(state.original_path, "rb");
  state.modified_stream = open_file(state.modified_path, "rb");
  if (state.original_stream == nullptr || state.modified_stream == nullptr) fail(nullptr);
  // The scan reads in large blocks of its own; the streams need no buffers.
  std::setvbuf(state.original_stream, nullptr, _IONBF, 0);
  std::setvbuf(state.modified_stream, nullptr, _IONBF, 0);
}

void close_inputs() {
  if (state.modified_stream) std::fclose(state.modified_stream);
  if (state.original_stream) std::fclose(state.original_stream);
  state.modified_stream = state.original_stream = nullptr;
}

void write_patch_header() {
  std::uint8_t header[kPatchHeaderSize];
  encode_patch_header(state.description, header);
  output_write(header, sizeof header);
}

void write_image_block() {
  std::uint8_t first[kOrderSignatureSize] = {};
  if (!seek_to(state.original_stream, 0) || read_up_to(state.original_stream, first, sizeof first) < 0)
    fail(msg::kReadFailed);
  const ImageOrder order = detect_image_order(first);
  const IdentityRead read = read_image_identity(state.original_stream, order);
  if (read.read_failed) fail(msg::kReadFailed);
  ImageBlock block;
  block.image_format = image_format_of(order);
  block.identity = read.identity;
  std::uint8_t bytes[kImageBlockSize];
  encode_image_block(block, bytes);
  output_write(bytes, sizeof bytes);
}

void write_target_size() {
  const std::int64_t modified_size = seek_to_end(state.modified_stream);
  const std::int64_t original_size = seek_to_end(state.original_stream);
  if (modified_size < 0 || original_size < 0) fail(msg::kReadFailed);
  std::uint8_t bytes[kTargetSizeSize];
  put_le32(bytes, static_cast<std::int32_t>(modified_size));
  output_write(bytes, sizeof bytes);
  if (modified_size != original_size) state.changes_found = true;
  if (!seek_to(state.modified_stream, 0) || !seek_to(state.original_stream, 0)) fail(msg::kReadFailed);
}

// The end: the patch complete and in its place. When nothing differs (and not
// quiet) the run says so, and no patch is left at the output's target.
void finish() {
  close_inputs();
  output_close();
  if (!state.quiet && !state.changes_found) {
    say(msg::kNoChanges);
    if (state.output_replaced) remove_file(state.output_target.c_str());
  }
}

}  // namespace

void fail(const char* message) {
  if (message) std::printf("%s", message);
  std::fflush(stdout);
  close_inputs();
  output_discard();
  end_run(ExitStatus::Failure);
}

int run(int argc, char* const* argv) {
  return run_program_body(state, [&] {
    parse_options(argc, argv);
    // Probes, before anything is written; the output's probe opens its stream.
    probe_input(state.original_path);
    probe_input(state.modified_path);
    probe_output();
    open_inputs();
    // The fixed front, then the records.
    if (!state.quiet) {
      print_banner(msg::kProgram);
      std::printf("%s", msg::kWritingHeaders);
      std::fflush(stdout);
    }
    write_patch_header();
    write_image_block();
    write_target_size();
    say(msg::kFindingChanges);
    scan_differences();
    say(msg::kDone);
    finish();
    return ExitStatus::Success;
  });
}

}  // namespace ovp::creator
