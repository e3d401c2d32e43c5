// OVPFIX's process-wide handles and flags, and the operations that cross its
// files. The flags and the run are defined in run.cc.
#ifndef OVP_APPLIER_APPLIER_H_
#define OVP_APPLIER_APPLIER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

// The image stream (image.cc). Records are gathered in a write-back area, so
// that records close together cost memory copies; every byte reaches the file
// when the area moves on or the image is closed.
extern std::FILE* image_stream;
bool image_open(const char* path);
// Writes back what the area holds and closes the image; false if a byte
// failed to reach the file.
bool image_close();
// Puts `size` bytes at `offset`: `data`, or `size` copies of `fill` when
// `data` is null. False if the image could not be read or written.
bool image_put(std::int64_t offset, std::size_t size, const std::uint8_t* data, std::uint8_t fill);

}  // namespace ovp::applier

#endif  // OVP_APPLIER_APPLIER_H_
