// DJW: the static multi-table Huffman coding of one VCDIFF section.
#include "formats/vcdiff/secondary.h"

namespace ovp::vcdiff {

bool djw_decode(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t) {
  return false;  // not written yet: every payload is refused
}

}  // namespace ovp::vcdiff
