// OVPFIX's process-wide state and the operations that cross its files. The
// state and the run are defined in run.cc.
#ifndef OVP_PROGRAMS_OVPFIX_APPLIER_H_
#define OVP_PROGRAMS_OVPFIX_APPLIER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "programs/ovpfix/image.h"
#include "formats/ovp/ovp_format.h"
#include "formats/ovp/reader.h"

namespace ovp::applier {

// The patch is read in chunks of this many bytes, through the OVP reader.
inline constexpr std::size_t kPatchChunkSize = kReadChunkSize;
// A record's data may be read 16 bytes at a time (ImageStream::put): the
// reader's slack after its chunk holds them.
static_assert(kReadSlack >= ImageStream::kSlack, "the patch buffer must have the image's slack");

// Everything an OVPFIX run keeps between its operations, in one instance that
// is never moved (its buffers stay page-aligned where they are) and is reset
// at the start of every run.
struct State {
  bool quiet = false;  // -q: no banner, description line or checksum message
  bool force = false;  // -f: handed to check_image, read nowhere else
  const char* image_path = nullptr;
  const char* patch_path = nullptr;
  // A second handle on the image that holds the run's lock; it stays open
  // while the image stream is closed and opened again around a cut.
  std::FILE* image_lock = nullptr;
  // The patch's fixed front, as far as the checks have read it.
  std::uint8_t front[kFixedPartSize] = {};
  std::size_t front_size = 0;
  ImageStream image;
  // The patch: its file, read through the OVP reader and the buffer here.
  std::FILE* patch_file = nullptr;
  PatchReader patch;
  ReadBuffer patch_buffer;

  // Back to the state before any option is read. The streams must be closed.
  void reset();
};
extern State state;

// The whole program: parses the command line, verifies and applies the patch,
// and returns the exit status. A failure deep inside ends the run through
// fail(), which run() turns into its return value.
int run(int argc, char* const* argv);

// Prints `message` (when not null), closes the image and then the patch (the
// image keeps what earlier records wrote but its header, so the same command
// finishes the run) and ends the run with status 1.
[[noreturn]] void fail(const char* message);

// Tests the PatchHeader and shows its description (verify.cc).
void check_patch_header();
// Holds the image against the ImageBlock; `force` waives a wrong country code
// or checksum (verify.cc).
void check_image(bool force);
// Reads the whole patch once before the image changes: every record must be
// whole, with an offset below 2^31, and the CRC, when the patch carries one,
// must match. Returns the size the image must be able to reach (the larger of
// the TargetSize and the furthest end of a record that writes bytes) and
// leaves the patch stream at the TargetSize again (records.cc).
std::int64_t check_records();
// Writes every record into the image, in file order; the bytes that fall in
// the cartridge header reach the file only when the image is closed
// (records.cc, ImageStream).
void apply_records();

// The patch, read front to back through the OVP reader (patch.cc). A read
// error ends the run with "Read Failed".
bool patch_open(const char* path);
void patch_close();
// Back to the patch's first byte, for another pass.
void patch_rewind();
// Right after patch_rewind: from here on the CRC of every byte of the patch,
// from its first, is kept (the reserved bytes counted as zeros).
void patch_keep_crc();
// The CRC of every byte held so far: of the whole patch after its records.
std::uint32_t patch_crc();
// Reads up to `size` bytes; fewer only where the patch ends.
std::size_t patch_read(void* out, std::size_t size);
// Reads one whole field, or ends the run with "Patch File is Truncated".
void patch_read_field(void* out, std::size_t size);
}  // namespace ovp::applier

#endif  // OVP_PROGRAMS_OVPFIX_APPLIER_H_
