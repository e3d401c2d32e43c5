// Make: a BPS patch from the BPS writer, or an OVP patch from OVPMAKE's own
// run, of the two images in their BigEndian form, read back and applied in
// memory before it is kept.
#include <algorithm>
#include <string>

#include "common/md5.h"
#include "common/crc32.h"
#include "common/platform.h"
#include "common/sha1.h"
#include "formats/bps/writer.h"
#include "programs/ovpinfo/messages.h"
#include "programs/ovpmake/creator.h"
#include "programs/ovppatch/messages.h"
#include "programs/ovppatch/patcher.h"

namespace ovp::patcher {

namespace {


std::string ends_in(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = path.substr(dot);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension;
}

// An input of the make, read and shown; its BigEndian form in `big_endian`.
File read_image(const char* path, const char* label, const char* which, std::vector<std::uint8_t>& big_endian) {
  File file = read_whole(path, kMaxTargetSize);
  if (file.layout == ImageLayout::None) {
    std::string first;
    for (std::size_t i = 0; i < std::min<std::size_t>(file.view.size(), kOrderSignatureSize); ++i)
      first += format(i ? " %02X" : "%02X", file.view.data()[i]);
    refuse(format(msg::kNotAnImage, path, format(info::msg::kNoImage, first.c_str()).c_str()));
  }
  if (lines_wanted()) say_line(label, file_shown(file.path, file.bytes(), file.layout));
  big_endian = file.copy();
  if (file.layout != ImageLayout::BigEndian) {
    convert_layout(big_endian.data(), big_endian.size(), file.layout, ImageLayout::BigEndian);
    say_line(msg::kLayoutLabel, format(msg::kMadeInForm, which, layout_shown(file.layout).c_str(),
                                       layout_shown(ImageLayout::BigEndian).c_str()));
  }
  return file;
}

// The digests of `bytes` into `held` (CRC-32, MD5, SHA-1), shown.
std::string digests(const std::vector<std::uint8_t>& bytes, std::string (&held)[3]) {
  held[0] = hex32(crc32(0, bytes.data(), bytes.size()));
  held[1] = md5_hex(bytes.data(), bytes.size());
  held[2] = sha1_hex(bytes.data(), bytes.size());
  return format(msg::kDigestsShown, held[0].c_str(), held[1].c_str(), held[2].c_str());
}

// A file for OVPMAKE to read: the input itself when it is BigEndian, else its
// BigEndian form in a temporary file beside the output.
std::string ovpmake_input(const File& file, const std::vector<std::uint8_t>& big_endian, const char* which) {
  if (file.layout == ImageLayout::BigEndian) return file.path;
  const std::string temp = temp_name(state.output.path + "." + which);
  state.temps.push_back(temp);
  std::FILE* out = open_file(temp.c_str(), "wb");
  const bool ok = out != nullptr && write_all(out, big_endian.data(), big_endian.size());
  if (out == nullptr || std::fclose(out) != 0 || !ok) refuse(format(msg::kCannotWrite, temp.c_str(), "failed"));
  return temp;
}

// OVPMAKE's own run, in this process and quiet, into the output's temporary file.
std::vector<std::uint8_t> make_ovp(const std::string& original, const std::string& modified) {
  std::vector<std::string> words = {"OVPMAKE", "-q", "-1", original, "-2", modified, "-o", state.output.temp_path};
  if (!state.description.empty()) {
    words.push_back("-d");
    words.push_back(state.description);
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  state.temps.push_back(state.output.temp_path);
  if (creator::run(static_cast<int>(words.size()), argv.data()) != 0) refuse(msg::kMakeFailed);
  return read_whole(state.output.temp_path.c_str(), kMaxPatchSize).copy();
}

}  // namespace

void run_make() {
  state.mode = "make";
  if (state.undo_path) refuse(msg::kUndoNeedsApply);
  if (state.patch_paths.size() != 1) refuse(msg::kMakeNeedsTwo);
  if (!state.output_path) refuse(msg::kMakeNeedsOutput);
  const std::string extension = ends_in(state.output_path);
  state.made_format = extension == ".bps" ? patch_format("BPS") : extension == ".ovp" ? patch_format("OVP") : nullptr;
  if (state.made_format == nullptr) refuse(format(msg::kMakeFormat, state.output_path));
  probe_output(state.output, state.output_path);

  std::vector<std::uint8_t> original, modified;
  state.image = read_image(state.image_path, msg::kOriginal, msg::kTheOriginal, original);
  state.modified = read_image(state.patch_paths[0], msg::kModified, msg::kTheModifiedShort, modified);
  if (lines_wanted()) {
    say_line(msg::kOriginalDigests, digests(original, state.digests[0]));
    say_line(msg::kModifiedDigests, digests(modified, state.digests[1]));
  }

  if (state.made_format == patch_format("BPS"))
    state.result = bps::write_bps(bytes_of(original), bytes_of(modified), state.description);
  else
    state.result = make_ovp(ovpmake_input(state.image, original, "original"),
                            ovpmake_input(state.modified, modified, "modified"));

  // Read back through the seam and applied: it must give the modified image.
  const Bytes patch = bytes_of(state.result);
  const PatchFacts facts = state.made_format->read(patch);
  std::vector<std::uint8_t> back;
  if (!facts.problem.ok() || !state.made_format->apply(facts, patch, bytes_of(original), back).ok() ||
      back != modified)
    refuse(format(msg::kCheckFailed, state.output_path, msg::kTheModified));
  say_line(msg::kOutput, format(msg::kPatchWritten, state.output_path, state.made_format->name,
                                static_cast<unsigned long long>(state.result.size())));
}

}  // namespace ovp::patcher
