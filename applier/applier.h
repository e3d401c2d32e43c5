// OVPFIX's process-wide handles and flags, and the operations that cross its
// files. The flags and the run are defined in run.cc.
#ifndef OVP_APPLIER_APPLIER_H_
#define OVP_APPLIER_APPLIER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "applier/image.h"

namespace ovp::applier {

extern bool quiet;  // -q: no banner, description line or checksum message

// The whole program: parses the command line, verifies and applies the patch,
// and returns the exit status. A failure deep inside ends the run through
// fail(), which run() turns into its return value.
int run(int argc, char* const* argv);

// Prints `message` (when not null), closes the image and then the patch (the
// image keeps what earlier records wrote) and ends the run with status 1.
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
// Writes every record into the image, in file order (records.cc).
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
// The most bytes a caller may ask patch_peek to hold at once.
inline constexpr std::size_t kPatchHoldLimit = 512;
// The buffered bytes not yet read, at least `want` (at most kPatchHoldLimit)
// of them unless the patch ends sooner: when fewer are held, more are read
// behind them. `*available` is 0 at the end of the patch. The bytes stay
// where they are until the next call; patch_skip takes `size` of them as read.
const std::uint8_t* patch_peek(std::size_t want, std::size_t* available);
void patch_skip(std::size_t size);
// True when the buffer holds the patch's last byte: patch_peek gives no more.
bool patch_ended();

// The image stream (image.h).
extern ImageStream image;

}  // namespace ovp::applier

#endif  // OVP_APPLIER_APPLIER_H_
