// OVPPATCH's files: the inputs read whole, the outputs probed before the run
// and written whole or not at all after it.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/crc32.h"
#include "common/platform.h"
#include "programs/ovpinfo/messages.h"
#include "programs/ovppatch/messages.h"
#include "programs/ovppatch/patcher.h"

namespace ovp::patcher {

namespace {

// The outputs are written in pieces of this many bytes.
constexpr std::size_t kWriteChunk = std::size_t{1} << 20;

std::string system_words() { return errno ? std::strerror(errno) : "failed"; }

// The folder part of a path, with its last separator ("" for none), and the name.
std::size_t name_start(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::string format(const char* pattern, ...) {
  char line[2048];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(line, sizeof line, pattern, args);
  va_end(args);
  return line;
}

std::string hex32(std::uint32_t value) { return format("%08X", static_cast<unsigned>(value)); }

std::string layout_shown(ImageLayout layout) {
  if (layout == ImageLayout::None) return "in no known layout";
  return std::string(layout_name(layout)) + " (" + layout_extension(layout) + ")";
}

std::string file_shown(const std::string& path, Bytes bytes, ImageLayout layout) {
  return format(msg::kFileShown, path.c_str(), layout_shown(layout).c_str(),
                static_cast<unsigned long long>(bytes.size), hex32(crc32(0, bytes.data, bytes.size)).c_str());
}

File read_whole(const char* path, std::uint64_t limit) {
  File file;
  file.path = path;
  errno = 0;
  std::FILE* stream = open_file(path, "rb");
  if (stream == nullptr) refuse(format(info::msg::kCannotOpen, path, system_words().c_str()));
  errno = 0;
  const std::int64_t size = is_regular_stream(stream) ? seek_to_end(stream) : -1;
  if (size < 0 || !seek_to(stream, 0)) {
    const std::string why = errno ? system_words() : "not a regular file";
    std::fclose(stream);
    refuse(format(info::msg::kCannotRead, path, why.c_str()));
  }
  if (static_cast<std::uint64_t>(size) > limit) {
    std::fclose(stream);
    refuse(format(info::msg::kFileTooLarge, path, static_cast<long long>(size), static_cast<long long>(limit >> 20)));
  }
  errno = 0;
  const bool held = view_file(stream, size, file.view);
  const std::string why = errno ? system_words() : "it changed while it was read";
  std::fclose(stream);
  if (!held) refuse(format(info::msg::kCannotRead, path, why.c_str()));
  if (file.view.size() >= kOrderSignatureSize) file.layout = detect_image_layout(file.view.data());
  return file;
}

ImageLayout layout_of_name(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < name_start(path)) return ImageLayout::None;
  std::string extension = path.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const ImageLayout layout : {ImageLayout::BigEndian, ImageLayout::PairSwapped, ImageLayout::LittleEndian}) {
    if (extension == layout_extension(layout)) return layout;
  }
  return ImageLayout::None;
}

std::string patched_name(const std::string& image_path, ImageLayout chosen) {
  const std::size_t start = name_start(image_path);
  const std::size_t dot = image_path.find_last_of('.');
  const bool has_extension = dot != std::string::npos && dot > start;
  const std::string stem = has_extension ? image_path.substr(0, dot) : image_path;
  const std::string extension = chosen != ImageLayout::None ? layout_extension(chosen)
                                : has_extension             ? image_path.substr(dot)
                                                            : "";
  return stem + " (patched)" + extension;
}

std::string temp_name(const std::string& path) {
  const std::size_t start = name_start(path);
  return path.substr(0, start) + "." + path.substr(start) + ".ovppatch-tmp";
}

namespace {

// The temporary file of a run that was killed: cleared, so the same command finishes.
void clear_temp(const std::string& temp) {
  errno = 0;
  if (path_exists(temp.c_str()) && !remove_file(temp.c_str()))
    refuse(format(msg::kCannotClear, temp.c_str(), system_words().c_str()));
}

// What OVPMAKE leaves of its own write into `temp` when the run is killed
// during it: <temp>.incomplete- and a suffix of its choosing, cleared too.
void clear_incomplete(const std::string& temp) {
  const std::size_t start = name_start(temp);
  const std::string folder = temp.substr(0, start);
  const std::string prefix = temp.substr(start) + ".incomplete-";
  std::error_code error;
  std::vector<std::string> left;
  for (std::filesystem::directory_iterator entry(std::filesystem::u8path(folder.empty() ? "." : folder), error), end;
       !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().u8string();
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) left.push_back(folder + name);
  }
  for (const std::string& file : left) clear_temp(file);
}

}  // namespace

void probe_output(Output& out, const char* path) {
  out.path = path;
  out.temp_path = temp_name(out.path);
  if (!state.replace) {
    // The same file as an input, under any name, then anything standing there.
    const char* image = state.make ? msg::kTheOriginalInput : msg::kTheImage;
    const char* patch_input = state.make ? msg::kTheModifiedInput : msg::kAPatch;
    if (state.image_path && same_file(path, state.image_path)) refuse(format(msg::kIsInput, path, image));
    for (const char* patch : state.patch_paths)
      if (same_file(path, patch)) refuse(format(msg::kIsInput, path, patch_input));
  }
  // The temporary file of a run that was killed: cleared, so the same command finishes.
  clear_temp(out.temp_path);
  clear_temp(temp_name(out.path + ".ovpfix"));  // the copy OVPFIX -f patched
  if (state.make) {
    // The BigEndian forms of the inputs that OVPMAKE read, and what it wrote.
    clear_temp(temp_name(out.path + ".original"));
    clear_temp(temp_name(out.path + ".modified"));
    clear_incomplete(out.temp_path);
  }
}

namespace {

// The bytes into the output's temporary file, flushed to the disk.
void write_temp(const Output& out, const std::vector<std::uint8_t>& bytes) {
  state.temps.push_back(out.temp_path);
  errno = 0;
  std::FILE* file = open_file(out.temp_path.c_str(), "wb");
  if (file == nullptr) refuse(format(msg::kCannotWrite, out.path.c_str(), system_words().c_str()));
  bool ok = true;
  for (std::size_t at = 0; ok && at < bytes.size(); at += kWriteChunk)
    ok = write_all(file, bytes.data() + at, std::min(kWriteChunk, bytes.size() - at));
  ok = ok && sync_file(file);
  const std::string why = system_words();
  ok = std::fclose(file) == 0 && ok;
  if (!ok) refuse(format(msg::kCannotWrite, out.path.c_str(), why.c_str()));
}

// True when a file stands at the output's name: then, without -r, the run
// goes on only when it holds the very bytes the run makes (the output of a
// run that was killed before it could end), which stay as they are.
bool already_there(const Output& out, const std::vector<std::uint8_t>& bytes) {
  if (state.replace || !path_exists(out.path.c_str())) return false;
  std::FILE* file = is_regular_file(out.path.c_str()) ? open_file(out.path.c_str(), "rb") : nullptr;
  bool same = false;
  if (file != nullptr) {
    std::vector<std::uint8_t> held(bytes.size());
    std::uint8_t more;
    same = seek_to_end(file) == static_cast<std::int64_t>(bytes.size()) && seek_to(file, 0) &&
           read_up_to(file, held.data(), held.size()) == static_cast<std::int64_t>(held.size()) &&
           read_up_to(file, &more, 1) == 0 && held == bytes;
    std::fclose(file);
  }
  if (!same) refuse(format(msg::kExists, out.path.c_str()));
  return true;
}

void place(Output& out) {
  errno = 0;
  const bool placed = state.replace ? replace_file(out.temp_path.c_str(), out.path.c_str())
                                    : rename_new(out.temp_path.c_str(), out.path.c_str());
  if (!placed) {
    const std::string why = errno == EEXIST ? "it exists now" : system_words();
    refuse(format(msg::kCannotPlace, out.path.c_str(), why.c_str()));
  }
  out.placed = true;
}

}  // namespace

void write_outputs() {
  const bool undo = state.undo_path != nullptr;
  const bool output_there = already_there(state.output, state.result);
  const bool undo_there = undo && already_there(state.undo_output, state.undo);
  if (!output_there) write_temp(state.output, state.result);
  if (undo && !undo_there) write_temp(state.undo_output, state.undo);
  // The undo patch first: the output may replace the image itself (-r), and
  // a refusal after that would take away the only copy of either.
  if (undo && !undo_there) place(state.undo_output);
  if (!output_there) place(state.output);
}

}  // namespace ovp::patcher
