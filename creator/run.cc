// OVPMAKE's run: options, probes, the fixed front of the patch, the scan, and
// the end of the run.
#include <cstring>
#include <string>

#include "common/options.h"
#include "common/platform.h"
#include "creator/creator.h"
#include "creator/messages.h"
#include "format/ovp_format.h"

namespace ovp::creator {

bool quiet = false;
bool changes_found = false;
std::FILE* original_stream = nullptr;
std::FILE* modified_stream = nullptr;

namespace {

enum ExitStatus { kSuccess = 0, kFailure = 1 };

// How a probe of an input ended.
enum class Probe { Passed, Failed };

void print_usage() {
  std::printf("%s", msg::kTitle);
  std::printf("%s", msg::kSubtitle);
  std::printf("%s", msg::kUsage);
  std::printf(msg::kUsageDescription, '"', '"');
  std::printf("%s", msg::kUsageQuiet);
  std::fflush(stdout);
}

// Says a message unless quiet, then flushes.
void say(const char* format, const char* path = nullptr) {
  if (quiet) return;
  std::printf(format, path);
  std::fflush(stdout);
}

// An input must open, start with an image signature and be describable.
Probe probe_input(const char* path) {
  std::FILE* file = open_file(path, "rb");
  if (file == nullptr) return Probe::Failed;
  std::uint8_t first[kOrderSignatureSize];
  const bool signed_image = std::fread(first, 1, sizeof first, file) == sizeof first &&
                            detect_image_order(first) != ImageOrder::None;
  const std::int64_t size = signed_image ? seek_to_end(file) : 0;
  std::fclose(file);
  if (!signed_image) {
    say(msg::kInvalidImage, path);
    return Probe::Failed;
  }
  if (size < 0 || size >= kMaxImageSize) {
    say(msg::kTooLarge, path);
    return Probe::Failed;
  }
  return Probe::Passed;
}

// The output must be creatable. Opening it creates or empties it; a regular
// file is then removed again, anything else (a device, a pipe) is left be.
Probe probe_output(const char* path) {
  std::FILE* file = open_file(path, "wb");
  if (file == nullptr) return Probe::Failed;
  std::fclose(file);
  if (is_regular_file(path)) remove_file(path);
  return Probe::Passed;
}

void write_patch_header(const std::string& description) {
  std::uint8_t header[kPatchHeaderSize];
  encode_patch_header(description, header);
  output_write(header, sizeof header);
}

void write_image_block() {
  std::uint8_t first[kOrderSignatureSize] = {};
  seek_to(original_stream, 0);
  if (std::fread(first, 1, sizeof first, original_stream) != sizeof first) std::clearerr(original_stream);
  const ImageOrder order = detect_image_order(first);
  ImageBlock block;
  block.image_format = image_format_of(order);
  block.identity = read_image_identity(original_stream, order).identity;
  std::uint8_t bytes[kImageBlockSize];
  encode_image_block(block, bytes);
  output_write(bytes, sizeof bytes);
}

void write_target_size() {
  const std::int64_t modified_size = seek_to_end(modified_stream);
  const std::int64_t original_size = seek_to_end(original_stream);
  std::uint8_t bytes[kTargetSizeSize];
  put_le32(bytes, static_cast<std::int32_t>(modified_size));
  output_write(bytes, sizeof bytes);
  if (modified_size != original_size) changes_found = true;
  seek_to(modified_stream, 0);
  seek_to(original_stream, 0);
}

void close_inputs() {
  if (modified_stream) std::fclose(modified_stream);
  if (original_stream) std::fclose(original_stream);
  modified_stream = original_stream = nullptr;
}

}  // namespace

int run(int argc, char* const* argv) {
  quiet = false;
  changes_found = false;
  std::string description;
  const char* original_path = nullptr;
  const char* modified_path = nullptr;
  const char* output_path = nullptr;
  int path_count = 0;

  // Options.
  OptionParser options(argc, argv, "1:2:o:d:q");
  for (int letter; (letter = options.next()) != -1;) {
    switch (letter) {
      case '1': original_path = options.argument(); ++path_count; break;
      case '2': modified_path = options.argument(); ++path_count; break;
      case 'o': output_path = options.argument(); ++path_count; break;
      case 'd': description = options.argument(); break;
      case 'q': quiet = true; break;
      default:
        std::printf(msg::kUnknownOption, '?');
        print_usage();
        return kFailure;
    }
  }
  if (path_count != 3 || !original_path || !modified_path || !output_path) {
    print_usage();
    return kFailure;
  }

  // Probes, before anything is written.
  if (probe_input(original_path) != Probe::Passed) return kFailure;
  if (probe_input(modified_path) != Probe::Passed) return kFailure;
  if (same_file(output_path, original_path) || same_file(output_path, modified_path)) {
    say(msg::kOutputIsInput);
    return kFailure;
  }
  if (probe_output(output_path) != Probe::Passed) return kFailure;

  // The three streams.
  if (!output_open(output_path)) return kFailure;
  original_stream = open_file(original_path, "rb");
  modified_stream = open_file(modified_path, "rb");
  if (original_stream == nullptr || modified_stream == nullptr) {
    close_inputs();
    output_close();
    if (is_regular_file(output_path)) remove_file(output_path);
    return kFailure;
  }
  // The scan reads in large blocks of its own; the streams need no buffers.
  std::setvbuf(original_stream, nullptr, _IONBF, 0);
  std::setvbuf(modified_stream, nullptr, _IONBF, 0);

  // The fixed front, then the records.
  if (!quiet) {
    std::printf("%s%s%s", msg::kTitle, msg::kSubtitle, msg::kWritingHeaders);
    std::fflush(stdout);
  }
  write_patch_header(description);
  write_image_block();
  write_target_size();
  say(msg::kFindingChanges);
  scan_differences();
  say(msg::kDone);

  // The end: a patch that did not reach the disk whole is no patch.
  close_inputs();
  if (!output_close()) {
    std::printf("%s", msg::kWriteFailed);
    std::fflush(stdout);
    if (is_regular_file(output_path)) remove_file(output_path);
    return kFailure;
  }
  if (!quiet && !changes_found) {
    say(msg::kNoChanges);
    if (is_regular_file(output_path)) remove_file(output_path);
  }
  return kSuccess;
}

}  // namespace ovp::creator
