// OVPPATCH's process-wide state and the operations that cross its files.
// The state and the run are defined in run.cc.
//
// A run is one of three, told by its options: apply (-1 and one -2 or more),
// convert (-1 and -o, no -2) and make (-c). Every file is read whole into
// memory; the image is only ever opened for reading. What a run writes (the
// output, and with -u the undo patch) is made and checked in memory first,
// then written to a temporary file beside its name (".<name>.ovppatch-tmp"),
// flushed to the disk and renamed into place, never over a file that stands
// there unless -r asks for it: so an output appears whole or not at all, and
// a temporary of a killed run is cleared by the next run for that output.
#ifndef OVP_PROGRAMS_OVPPATCH_PATCHER_H_
#define OVP_PROGRAMS_OVPPATCH_PATCHER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/layout.h"
#include "common/platform.h"
#include "common/program.h"
#include "formats/patch.h"
#include "formats/verdict.h"

namespace ovp::patcher {

// The exit status of a run that had nothing to do: nothing was written.
inline constexpr int kNothingToDo = static_cast<int>(ExitStatus::NothingToDo);

// A file of the command line, held whole (mapped where the system maps
// files: it is only read).
struct File {
  std::string path;
  FileView view;
  ImageLayout layout = ImageLayout::None;  // as its first bytes tell
  Bytes bytes() const { return Bytes{view.data(), view.size()}; }
  std::vector<std::uint8_t> copy() const { return {view.data(), view.data() + view.size()}; }
};

// A patch of the run and what became of it.
struct PatchStep {
  File file;
  const PatchFormat* format = nullptr;
  PatchVerdict verdict;
  ImageLayout applied_in = ImageLayout::None;  // the form it was applied to, when not the image's own
  bool held = false;    // the image already held it: nothing applied
  bool waivable = false;  // -f would go past its verdict (a result was made for it)
  bool forced = false;    // -f went past its verdict
  std::string words;    // its verdict in words
};

// A file the run writes: its name, its bytes, and its temporary file.
struct Output {
  std::string path;
  std::string temp_path;
  bool placed = false;  // renamed into place by this run
};

struct State {
  // The command line.
  bool make = false;     // -c
  bool force = false;    // -f
  bool replace = false;  // -r
  bool json = false;     // -j
  bool quiet = false;    // -q
  const char* image_path = nullptr;
  std::vector<const char*> patch_paths;
  const char* output_path = nullptr;
  const char* undo_path = nullptr;
  const char* layout_word = nullptr;  // -l
  std::string description;            // -d
  ImageLayout layout = ImageLayout::None;  // -l, read

  // What the run found and made.
  const char* mode = "apply";  // "apply", "convert", "make"
  File image;                  // -1
  std::vector<PatchStep> steps;
  File modified;               // -2 with -c
  std::vector<std::uint8_t> result;  // the output's bytes
  ImageLayout result_layout = ImageLayout::None;
  const PatchFormat* made_format = nullptr;  // -c
  // -c: the digests of the two images' BigEndian forms (CRC-32, MD5, SHA-1), as hex.
  std::string digests[2][3];
  std::vector<std::uint8_t> undo;
  Output output, undo_output;
  std::vector<std::string> temps;  // every temporary file this run may leave, cleared on the way out
  std::vector<std::pair<std::string, std::string>> lines;  // label, text: what the run said
  std::string error;      // why the run was refused or failed
  std::string nothing;    // why there was nothing to do
  int status = 0;

  void reset() { *this = State(); }
};
extern State state;

// The whole program: parses the command line, runs and returns the exit status.
int run(int argc, char* const* argv);

inline bool lines_wanted() { return !state.quiet || state.json; }

// Says a line of the run ("Image       : ...") unless quiet, and keeps it for the JSON report.
void say_line(const std::string& label, const std::string& text);
// Refuses the run: says why on standard error, removes every temporary file
// (and an undo patch this run placed, when the output could not follow) and
// ends the run with status 1.
[[noreturn]] void refuse(const std::string& why);
// Ends a run that has nothing to do: says why, writes nothing, status 2.
[[noreturn]] void nothing_to_do(const std::string& why);

// Files (files.cc). `limit` is the largest size read.
File read_whole(const char* path, std::uint64_t limit);
// "old.z64, BigEndian (.z64), 4096 bytes, CRC-32 0A1B2C3D".
std::string file_shown(const std::string& path, Bytes bytes, ImageLayout layout);
inline Bytes bytes_of(const std::vector<std::uint8_t>& v) { return Bytes{v.data(), v.size()}; }
// True when the run's lines are wanted (not quiet, or JSON): only then are
// the figures they show taken.
inline bool lines_wanted();
std::string layout_shown(ImageLayout layout);
std::string hex32(std::uint32_t value);
std::string format(const char* pattern, ...);
// The layout a file name's extension names (.z64, .v64, .n64, any case), or None.
ImageLayout layout_of_name(const std::string& path);
// "old (patched).z64" beside the image: the name the page gives a result.
std::string patched_name(const std::string& image_path, ImageLayout chosen);
// The temporary file beside `path`: ".<name>.ovppatch-tmp" in its folder.
std::string temp_name(const std::string& path);
// Probes an output before anything is read: not one of the inputs (unless
// -r), and its temporary file of an earlier run cleared.
void probe_output(Output& out, const char* path);
// Writes every output: each to its temporary file, flushed to the disk, then
// each renamed into place. A file standing at an output's name is never
// replaced without -r: the run is refused, unless the file holds the very
// bytes the run makes (a killed run's output), which stays. Any failure
// removes what this run wrote.
void write_outputs();

// The verdict in words, and the rule for -f (words.cc): with a hint where
// -f would go past it (`waivable`), or saying that it did (`forced`).
std::string verdict_line(const PatchVerdict& v, bool forced = false, bool waivable = false);
// Why a file that is no patch read here is not one, in OVPINFO's words.
std::string not_a_patch(const File& file);
// Whether -f goes past the step's verdict, on the bytes it was held against,
// exactly where the page offers "Patch anyway": then `result` holds what -f
// keeps (the verdict's own result, or for OVP the bytes OVPFIX -f makes).
bool force_result(const PatchStep& step, Bytes against, std::vector<std::uint8_t>& result);

// The three runs (apply.cc, make.cc).
void run_apply();
void run_convert();
void run_make();

// The JSON report (json.cc).
void print_json();

}  // namespace ovp::patcher

#endif  // OVP_PROGRAMS_OVPPATCH_PATCHER_H_
