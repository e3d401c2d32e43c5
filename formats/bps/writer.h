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
// strings at every fourth position (a chain per hash, at most 2^22 heads).
//
// The optimal parse (Parse::Optimal, the default) walks the target in blocks
// of 16 Ki positions. At each position it takes the cheapest way there found
// so far (a literal after the way to the position before, priced with the
// literal run's first number, or an action that reaches it) and the state of
// that way: both copy cursors, the diagonals and starts of the last copies.
// From there it prices candidates by the exact bytes they write: the
// SourceRead at the same position, copies at either cursor, along the last
// diagonals and from the last starts, the recent source diagonals of what is
// written, 24 source chain candidates and the 8 latest output positions of
// the same hash (a fixed table of buckets), each extended back up to 32 bytes.
// Every length of a candidate is a way to the positions it covers, at the
// price of each length tier of its first number (a heap of reaches, so a
// candidate costs O(log) whatever its length). A match of 512 bytes or more
// ends the block: the one that saves the most is taken whole. The block's
// cheapest path is then written; its trailing literals carry into the next.
// Through a run of positions with no candidate the search steps faster, as
// the lazy parse does. The earlier greedy, lazy parse (Parse::Lazy) is
// counted first and written instead where it is smaller, so the optimal
// parse never writes more than it; finally the plain in-place encoding
// (SourceRead where the bytes agree, TargetRead where they differ) is
// priced too, and written instead when it is smaller.
//
// The lazy parse: at each target position it prices the SourceRead, copies
// along the last few diagonals and the candidates of both hash chains (the
// output's literals indexed as they are written), keeps the one that saves
// the most, looks up to eight positions ahead before it commits, and extends
// a match back into the pending literals; through a run of literals its
// step grows by two after every 64 misses in a row, up to 31.
//
// Bounds, for a source of m bytes and a target of n bytes, on every input:
// time O(m + n). Every source position is hashed once; each target position
// is searched at most once by each parse, a search tries a bounded number of
// candidates, no comparison runs past 512 bytes but the one of a long match
// that is then taken and skipped, and each reach costs O(log) of the heap
// (at most 4 tiers per candidate, a block's heap bounded by its positions).
// On images that share nothing both parses step over the literals (one
// search every 31 bytes at most). Memory O(m + n): the two images, 4 bytes
// per fourth source position and at most 16 MiB of source heads (about
// 1 byte per source byte), the patch; the lazy parse's output chains
// (4 bytes per literal, a quarter of it where the literals were stepped
// over, and up to 64 MiB of heads), freed before the optimal parse, whose
// own is a table of at most 2 bytes per target byte (64 MiB at most) and
// blocks of fixed size (about 2 MiB). At most about 4 bytes per byte of
// source plus target besides the images; heads and buckets no string
// reaches are zero pages where the system maps memory lazily.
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
