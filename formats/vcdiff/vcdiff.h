// VCDIFF as xdelta3 writes it: a delta of a target against a source file.
//
// A file is a header and then windows, one after another to the end of the
// file; each window makes the next piece of the target. Integers ("vint") are
// base 128, most significant group first, bit 7 set on every byte but the last.
//
// File header:
//   D6 C3 C4 00     magic and version 0
//   Hdr_Indicator   01 a secondary compressor ID byte follows, 02 a custom code
//                   table follows (not read here), 04 an application header
//                   follows; bits 3-7 are refused
//   [ID]            01 DJW, 02 LZMA, 10 FGK
//   [vint + bytes]  the application header: "TNAME/TCOMP/SNAME/SCOMP" or
//                   "TNAME/TCOMP" as the xdelta3 program writes it, advisory
//
// Window:
//   Win_Indicator   01 copies from the source (VCD_SOURCE), 02 from the target
//                   made so far (VCD_TARGET), never both; 04 an Adler-32 of the
//                   window's output follows the section lengths
//   [vint, vint]    copy window length and offset, with 01 or 02
//   vint            delta encoding length: the bytes of the window after it
//   vint            target window length
//   Delta_Indicator 01/02/04: the data, instructions, addresses section is
//                   compressed with the file's secondary compressor
//   vint x 3        stored lengths of the data, instructions, addresses sections
//   [4 bytes]       Adler-32, most significant byte first, with 04
//   the three sections
//
// A compressed section is a vint U (its size once decompressed, at least 1)
// and the compressor's payload, which must give exactly U bytes and be used up.
// LZMA continues one xz stream per section kind over the whole file; FGK keeps
// one adaptive model per section kind, which the encoder also feeds with every
// section of 10 bytes or more that it stores raw (the decoder mirrors that);
// DJW sections stand alone.
//
// Instructions come from the default code table (near cache 4, same cache 3),
// addresses run over the copy window followed by the window's output so far,
// and both caches start empty in every window.
#ifndef OVP_FORMATS_VCDIFF_VCDIFF_H_
#define OVP_FORMATS_VCDIFF_VCDIFF_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/patch.h"

namespace ovp::vcdiff {

inline constexpr std::uint8_t kMagic[4] = {0xD6, 0xC3, 0xC4, 0x00};
inline constexpr std::size_t kMagicSize = 4;

// Header indicator bits.
inline constexpr std::uint8_t kHdrSecondary = 0x01;
inline constexpr std::uint8_t kHdrCodeTable = 0x02;
inline constexpr std::uint8_t kHdrAppHeader = 0x04;
// Window indicator bits.
inline constexpr std::uint8_t kWinSource = 0x01;
inline constexpr std::uint8_t kWinTarget = 0x02;
inline constexpr std::uint8_t kWinAdler32 = 0x04;
// Secondary compressor IDs.
inline constexpr std::uint8_t kCompressorDjw = 0x01;
inline constexpr std::uint8_t kCompressorLzma = 0x02;
inline constexpr std::uint8_t kCompressorFgk = 0x10;

// The largest target window read: what the later xdelta3 releases accept.
inline constexpr std::uint64_t kMaxWindowSize = std::uint64_t{64} << 20;
// Stored sections shorter than this are never offered to a compressor.
inline constexpr std::size_t kFgkModelledMinimum = 10;

// Adler-32 as zlib defines it, continued from `adler` (1 for a fresh one).
std::uint32_t adler32(const std::uint8_t* data, std::size_t size, std::uint32_t adler = 1);

// One window as a walk over the file sees it.
struct WindowFacts {
  std::uint64_t index = 0;          // from 0, in file order
  std::uint64_t at = 0;             // its Win_Indicator's offset in the file
  std::uint64_t target_offset = 0;  // where its output begins in the target
  std::uint64_t target_size = 0;
  bool copies_source = false;        // VCD_SOURCE
  bool has_checksum = false;
  std::uint32_t checksum = 0;
};

// What a whole file holds: its header and sums over its windows, no table of
// them (a file may hold millions of empty windows).
struct FileFacts {
  std::uint8_t compressor = 0;  // 0 when the header names none
  bool has_app_header = false;
  std::string app_header;
  std::uint64_t windows = 0;
  std::uint64_t target_size = 0;
  bool all_checksums = false;  // there are windows, and every one carries an Adler-32
  bool copies_source = false;  // some window copies from the source
};

enum class Mode {
  Layout,  // the file's header and every window's layout and section lengths
  Check,   // and every window's sections decompressed and instructions run
           // without output: they must make the window's length exactly and
           // use up its sections; copies from the source are held to the copy
           // window only (no source is given)
  Trial,   // Apply up to and including the first window that copies from the
           // source, Layout after it
  Apply,   // decode everything, with the source, every Adler-32 checked
};

// Reads `patch` in `mode` against `source`, appending the output to `target`
// (Trial, Apply; may be null for Layout and Check) and filling `facts`. FGK
// files are read with the encoder's resynchronisation and, when that fails,
// once more without it. A problem found in a window has that window's offset
// (`at`) and index (`piece`); TooLarge names the limit passed: kMaxWindowSize
// for one window, kMaxTargetSize for the windows' sum.
//
// Memory, whatever the number of windows: the output (at most the target's
// size, kMaxTargetSize), one window's decompressed sections (each at most 16
// times the window's length + 1 KiB, the data section at most its length;
// DJW and FGK at most 8 times the section's stored bytes as well), the LZMA
// streams' dictionaries (at most 128 MiB each, as the file's streams ask) and
// fixed state: nothing per window. Layout keeps none of the sections either.
Problem decode(Bytes patch, Bytes source, Mode mode, std::vector<std::uint8_t>* target, FileFacts& facts);

// Reads the layout of `patch` and calls `visit` with each window in order
// until it returns false; the layout's problem, as decode gives it in Layout
// (None when `visit` stopped the walk). Holds nothing per window.
Problem walk_windows(Bytes patch, const std::function<bool(const WindowFacts&)>& visit);

// The names of an application header split as the xdelta3 program writes it:
// split at its first three slashes, false unless that makes 2 or 4 fields.
bool split_app_header(const std::string& header, std::string& target_name, std::string& source_name);

}  // namespace ovp::vcdiff

#endif  // OVP_FORMATS_VCDIFF_VCDIFF_H_
