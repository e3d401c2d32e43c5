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

// One window as the walk saw it.
struct WindowFacts {
  std::uint64_t target_offset = 0;  // where its output begins in the target
  std::uint64_t target_size = 0;
  bool copies_source = false;        // VCD_SOURCE
  bool has_checksum = false;
  std::uint32_t checksum = 0;
};

// What a whole file holds.
struct FileFacts {
  std::uint8_t compressor = 0;  // 0 when the header names none
  bool has_app_header = false;
  std::string app_header;
  std::vector<WindowFacts> windows;
  std::uint64_t target_size = 0;
  bool all_checksums = false;  // every window carries an Adler-32
};

enum class Mode {
  Headers,  // the file's header and every window's layout and section lengths
  Trial,    // decode up to and including the first window that copies from the source
  Apply,    // decode everything
};

// Reads `patch` in `mode` against `source`, appending the output to `target`
// (Trial, Apply; may be null for Headers) and filling `facts`. In Trial and Apply
// every window's Adler-32 is checked. FGK files are read with the encoder's
// resynchronisation and, when that fails, once more without it.
Problem decode(Bytes patch, Bytes source, Mode mode, std::vector<std::uint8_t>* target, FileFacts& facts);

// The names of an application header split as the xdelta3 program writes it:
// split at its first three slashes, false unless that makes 2 or 4 fields.
bool split_app_header(const std::string& header, std::string& target_name, std::string& source_name);

}  // namespace ovp::vcdiff

#endif  // OVP_FORMATS_VCDIFF_VCDIFF_H_
