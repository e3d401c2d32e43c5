// The BPS patch writer: a delta encoder that turns a source image into a
// target image with the four BPS actions.
//
// The patch, as written here:
//   "BPS1", source size, target size, metadata size (numbers), the metadata
//   as given, the actions, then three little-endian CRC-32s: the source's,
//   the target's, and the patch's own over every byte before it.
// Numbers are the format's variable-length numbers: 7 bits a byte, least
// significant first, the high bit set on the last byte, each continuation
// adding one at its level, so every value has one encoding.
// An action starts with a number d: the kind is d & 3 and the length
// (d >> 2) + 1.
//   SourceRead  0  the source's bytes at the same position as the output's
//   TargetRead  1  that many literal bytes follow
//   SourceCopy  2  a signed number moves the source cursor, then copy from it
//   TargetCopy  3  a signed number moves the target cursor, then copy from
//                  the output written so far (it may overlap what it writes)
// A signed number is (|offset| << 1) | (1 when negative). Each copy's
// cursor starts at 0 and ends where the previous copy of its kind ended, so
// a copy that goes on where the last one stopped, or a little further, costs
// one byte of offset.
//
// How matches are found. The source is indexed by hashes of its 6-byte
// strings at every fourth position (a chain per hash); the target's own
// literal bytes are indexed as they are written. At each target position the
// encoder prices, in patch bytes, the SourceRead at that position, copies
// that go on along the last few source and target diagonals, and the
// candidates of both hash chains (a bounded number each), and keeps the one
// that saves the most bytes over literals, looking a few positions ahead
// before it commits (a lazy match, eight positions at most). A match found
// at a later position is extended back into the pending literals. Through
// a run of literals the search steps faster: after every 64 positions in a
// row without a match the step grows by two, up to 31 (odd steps meet every
// residue of the source's stride of four, so a copy of 130 bytes or more is
// still reached and then extended back); the literals stepped over are
// indexed at every fourth position. Finally the plain in-place encoding
// (SourceRead where the bytes agree, TargetRead where they differ) is priced
// too, and written instead when it is smaller.
//
// Bounds, for a source of m bytes and a target of n bytes, on every input:
// time O(m + n). Every source position is hashed once, every target position
// at most once; a search tries at most 32 + 16 chain candidates and six
// cheap ones, whatever the chains hold, and no candidate's comparison runs
// more than a few bytes past the longest match taken there, so each target
// byte that a match covers is compared a bounded number of times (nine
// searches, the lazy ones included), and a literal costs a search at most,
// one every 31 bytes in a long run. Memory O(m + n): the two images, 4 bytes
// per fourth source position, 4 bytes per target byte of each 1 Ki-position
// block of links where a literal is indexed (all of them, on a target of
// literals), at most 64 MiB + 64 MiB of hash heads (a target's heads grow
// past 16 MiB only for targets over 32 MiB; heads no string reaches are
// zero pages where the system maps memory lazily), and the patch (the
// target's size and a few bytes at most). Both are well under n log n.
// Images of 4 GiB or more are written with the in-place encoding alone.
// The output is a function of the input alone.
#ifndef OVP_FORMATS_BPS_WRITER_H_
#define OVP_FORMATS_BPS_WRITER_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "formats/patch.h"

namespace ovp::bps {

// Appends `value` as a BPS variable-length number.
void append_number(std::vector<std::uint8_t>& out, std::uint64_t value);

// How the actions are chosen.
enum class Parse {
  Optimal,  // the path of least patch bytes the parse finds
  Lazy,     // the earlier greedy, lazy matching, kept for comparison
};

// The BPS patch that turns `source` into `target`, recording `metadata` as
// given. The same inputs always give the same bytes.
std::vector<std::uint8_t> write_bps(Bytes source, Bytes target, std::string_view metadata,
                                    Parse parse = Parse::Optimal);

}  // namespace ovp::bps

#endif  // OVP_FORMATS_BPS_WRITER_H_
