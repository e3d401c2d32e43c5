// What the fuzz targets share: a scratch folder on a memory file system, and
// the one way an input becomes an image and a patch.
#ifndef OVP_FUZZ_HARNESS_H_
#define OVP_FUZZ_HARNESS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support.h"

namespace ovp::fuzz {

using test::Bytes;

// The scratch folder, made once per process.
const std::string& scratch();

// An input as an image and a patch.
//
// Input: a flags byte, two bytes of image length, the image, then the patch.
// Flags: 1 force, 2 quiet, 4 build a valid front for the image (most inputs,
// so that the records are reached), 8 the image in PairSwapped order, 16 alter
// one byte of that front, 32 seal the patch with its CRC as OVPMAKE does, 64
// then change one byte of it, 128 (fuzz_applier) end the run at its nth write
// (1 + the top four bits of the second length byte).
struct Pair {
  std::uint8_t flags = 0;
  bool force = false;
  bool quiet = false;
  Bytes image;
  Bytes patch;
};
// False for an input too short to be split, or whose patch would make an
// image larger than a fuzz run keeps (1 MiB).
bool split_input(const std::uint8_t* data, std::size_t size, Pair& pair);

}  // namespace ovp::fuzz

#endif  // OVP_FUZZ_HARNESS_H_
