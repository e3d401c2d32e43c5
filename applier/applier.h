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
// Writes every record into the image, in file order (records.cc).
void apply_records();

// The patch stream, read front to back through a buffer (patch.cc).
bool patch_open(const char* path);
void patch_close();
// Reads up to `size` bytes; fewer only where the patch ends.
std::size_t patch_read(void* out, std::size_t size);
// The buffered bytes not yet read, refilling the buffer when it is empty;
// `*available` is 0 at the end of the patch. patch_skip takes `size` of them
// as read.
const std::uint8_t* patch_peek(std::size_t* available);
void patch_skip(std::size_t size);

// The image stream (image.h).
extern ImageStream image;

}  // namespace ovp::applier

#endif  // OVP_APPLIER_APPLIER_H_
