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
// strings at every fourth position (a chain per hash, at most 2^22 heads),
// but inside a run of one word repeated only at the run's first position;
// heads and links carry bits of the hash beside the position, so that a walk
// passes over the strings that merely share a head without reading them (at
// most two such entries in a row), and a walk that has found only short
// matches (under 12 bytes) after eight entries ends there. In the optimal
// parse, after 4,096 walks in a row that passed such entries and found
// nothing longer than the cursors and diagonals had (random bytes changed
// every few bytes: each passed entry a read from far away), the walks pass
// none but at four positions of every 64, until a walk that passes one pays.
//
// The optimal parse (Parse::Optimal, the default) walks the target in blocks
// of 16 Ki positions. For each position it keeps the cheapest way there that
// ends in a literal and the cheapest that ends in a copy (a literal after a
// copy pays its run's first number), each with its state: both copy cursors,
// the diagonals and starts of the last copies. From the cheapest it prices
// candidates by the exact bytes they write: the SourceRead at the same
// position, copies at either cursor, along the last diagonals and from the
// last starts, the recent source diagonals of what is written, the source
// chain (32 entries read at most) and the 8 latest output positions of the
// same hash (a fixed table of buckets), each extended back up to 32 bytes.
// Every length of a candidate is a way to the positions it covers, at the
// price of each length tier of its first number (a heap of reaches, so a
// candidate costs O(log) whatever its length). A match of 512 bytes or more
// ends the block: the one that saves the most is taken whole. Then the
// lazy choice through the same block from the same state is priced too (the
// greedy, lazy matching: at each position the candidate near the cursors,
// the longest chain match or the bucket's that saves the most, up to eight
// positions looked ahead), and the cheaper of the two is written, so that no
// block costs more than the lazy matching would from where it starts. After
// 256 searches in a row that find no match of 4 bytes, the search takes four
// positions in a row (one on the source's stride) out of every 4 * step, the
// step growing by two after each further 256, up to 31. The blocks end at
// fixed positions and may cut a SourceRead or a copy that goes on in two: a
// last pass joins each such pair into one action (the same bytes, the same
// cursors, fewer bytes). Finally the plain
// in-place encoding (SourceRead where the bytes agree, TargetRead where they
// differ) is counted while it may still be smaller, and written instead
// when it is.
//
// The lazy parse (Parse::Lazy, the writer before, kept for comparison): at
// each target position it prices the SourceRead, copies along the last few
// diagonals and the candidates of both hash chains (the output's literals
// indexed as they are written), keeps the one that saves the most, looks up
// to eight positions ahead before it commits, and extends a match back into
// the pending literals; through a run of literals its step grows by two
// after every 64 misses in a row, up to 31.
//
// Bounds, for a source of m bytes and a target of n bytes, on every input:
// time O(m + n). Every source position is hashed once; each target position
// is searched at most once by the parse and once by the block's lazy choice,
// a search reads a bounded number of chain and bucket entries, no
// comparison runs past 512 bytes but the one of a long match that is then
// taken and skipped, and each reach costs O(log) of the heap (at most 4
// tiers per candidate, a block's heap bounded by its positions). On images
// that share nothing the search steps over the literals (one search every
// 31 bytes on average once 3,840 searches in a row found nothing), so such
// a pair costs about 1/31 of a search per byte.
// Memory O(m + n), measured: the two images, the source's links (1 byte
// per source byte, untouched inside runs) and heads (16 MiB at most), the
// output's buckets (at most 4 bytes per target byte, 32 KiB at least and
// 16 MiB at most), the
// parse's block arrays (about 2 MiB, less for a target under 16 KiB) and the
// patch. The parse's output holds its actions without their literal bytes,
// which are put in once the indexes are freed, so that a patch of literals
// is not held beside them. Measured on the 64 MiB profiles (tools/bench_bps):
// a peak of 213 to 230 MiB for 128 MiB of images, that is 1.7 to 1.8 bytes
// per byte of source plus target with the images, 0.7 to 0.8 besides them,
// random images (a patch of literals) included. Heads and buckets no string
// reaches are zero pages where the system maps memory lazily.
// Images of 4 GiB or more are written with the in-place encoding alone; a
// target the source begins with (the same image, or one cut short) is one
// SourceRead, the fewest bytes a patch of it can hold, written without an index.
// The output is a function of the input alone, the same on every platform and
// standard library: the candidates are in a total order, and no choice is
// left to a container's algorithm.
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
