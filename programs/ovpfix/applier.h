// OVPFIX's process-wide state and the operations that cross its files. The
// state and the run are defined in run.cc.
#ifndef OVP_PROGRAMS_OVPFIX_APPLIER_H_
#define OVP_PROGRAMS_OVPFIX_APPLIER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "programs/ovpfix/image.h"
#include "formats/ovp/ovp_format.h"

namespace ovp::applier {

// The patch is read in chunks of this many bytes (patch.cc).
inline constexpr std::size_t kPatchChunkSize = 64 * 1024;
// The most bytes a caller may ask patch_peek to hold at once.
inline constexpr std::size_t kPatchHoldLimit = 512;
// Room before the chunk for the unread tail of the one before: a page, so that
// the chunk itself stays page-aligned (the kernel copies a chunk fastest to an
// address that agrees with its file offset modulo a page).
inline constexpr std::size_t kPatchHead = 4096;
static_assert(kPatchHead >= kPatchHoldLimit, "the tail of a chunk must fit before the next one");

// The patch stream and its buffer: the chunk at buffer[kPatchHead], the unread
// bytes at buffer[start, end).
struct PatchStream {
  std::FILE* file = nullptr;
  std::size_t start = kPatchHead;  // next unread byte in the buffer
  std::size_t end = kPatchHead;    // end of the bytes held
  std::int64_t chunk_at = 0;       // patch offset of the chunk's first byte
  std::size_t chunk_size = 0;      // bytes of the patch in the chunk
  bool at_end = false;             // the chunk holds the patch's last byte
  bool crc_on = false;
  bool chunk_folded = false;  // the chunk's bytes are in the CRC
  std::uint32_t crc = 0;
  // The slack lets a record's data be read 16 bytes at a time (ImageStream::put).
  alignas(4096) std::uint8_t buffer[kPatchHead + kPatchChunkSize + ImageStream::kSlack];

  // Nothing open, nothing held: the first read is of the chunk at 0.
  void reset() {
    file = nullptr;
    start = end = kPatchHead;
    chunk_at = 0;
    chunk_size = 0;
    at_end = crc_on = chunk_folded = false;
    crc = 0;
  }
};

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
  PatchStream patch;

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

// The patch stream, read front to back through a buffer (patch.cc). A read
// error ends the run with "Read Failed".
bool patch_open(const char* path);
void patch_close();
// Back to the patch's first byte, for another pass.
void patch_rewind();
// Right after patch_rewind and the front: from here on the CRC of every byte
// of the patch, from its first, is kept (the reserved bytes counted as zeros).
void patch_keep_crc();
// The CRC of every byte read since patch_keep_crc.
std::uint32_t patch_crc();
// Reads up to `size` bytes; fewer only where the patch ends.
std::size_t patch_read(void* out, std::size_t size);
// Reads one whole field, or ends the run with "Patch File is Truncated".
void patch_read_field(void* out, std::size_t size);
// Reads on to the end of the patch (so that the CRC covers every byte).
void patch_drain();
// The buffered bytes not yet read, at least `want` (at most kPatchHoldLimit)
// of them unless the patch ends sooner: when fewer are held, more are read
// behind them. `*available` is 0 at the end of the patch. The bytes stay
// where they are until the next call; patch_skip takes `size` of them as read.
const std::uint8_t* patch_peek(std::size_t want, std::size_t* available);
void patch_skip(std::size_t size);
// True when the buffer holds the patch's last byte: patch_peek gives no more.
bool patch_ended();

}  // namespace ovp::applier

#endif  // OVP_PROGRAMS_OVPFIX_APPLIER_H_
