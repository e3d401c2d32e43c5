// What the page's exports share: an image's facts, read once, and their JSON.
//
// Every export takes paths in the module's file system and returns a JSON
// text that stays valid until the next call of the same export.
#ifndef OVP_WEB_EXPORTS_H_
#define OVP_WEB_EXPORTS_H_

#include <cstdint>
#include <string>

#include "format/boot.h"
#include "format/cartridge.h"
#include "format/layout.h"

namespace ovp::web {

// An image as the page describes it.
struct ImageFacts {
  bool opened = false;
  bool read_failed = false;
  std::int64_t size = 0;
  std::uint8_t head[kCartridgeHeaderSize] = {};  // its first bytes, as stored
  std::size_t head_size = 0;
  ImageLayout layout = ImageLayout::None;
  bool looks_like_patch = false;  // it begins with a patch's signature
  CartridgeHeader header;
  bool boot_known = false;  // the boot facts below were read
  BootFacts boot;
  BootVerdict verdict;
};

// Reads the facts of the image at `path`: its first bytes, its size and its
// boot code (the first kBootChecksumEnd bytes).
ImageFacts read_image_facts(const char* path);

// The image's name as shown: bytes outside printable ASCII as '?'.
std::string image_name(const ImageFacts& image);

// The facts as a JSON object.
std::string image_json(const ImageFacts& image);

// A boot verdict as a JSON object: variant, status, header and needed words,
// and the verdict in words.
std::string boot_json(const BootVerdict& verdict, std::uint32_t boot_code_crc);

// The layout a name given by the page stands for ("BigEndian", "PairSwapped",
// "LittleEndian", as layout_name gives them); None for any other text.
ImageLayout layout_named(const char* name);

// Writes the file at `in`, taken as layout `from`, to `out` in layout `to`.
// nullptr, or what failed; a file left half written is removed.
const char* convert_path(const char* in, const char* out, ImageLayout from, ImageLayout to);

// A layout as JSON: its name, or null for None.
std::string layout_json(ImageLayout layout);

}  // namespace ovp::web

#endif  // OVP_WEB_EXPORTS_H_
