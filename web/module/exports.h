// What the page's exports share: an image's facts, read as OVPINFO reads
// them, and their JSON.
//
// Every export takes paths in the module's file system and returns a JSON
// text that stays valid until the next call of the same export.
#ifndef OVP_WEB_EXPORTS_H_
#define OVP_WEB_EXPORTS_H_

#include <cstdint>
#include <string>

#include "cartridge/boot.h"
#include "cartridge/cartridge.h"
#include "cartridge/layout.h"
#include "programs/ovpinfo/info.h"

namespace ovp::web {

// An image as the page describes it: what OVPINFO reads of it (its first
// bytes, its size, its boot code), and whether it could be opened at all.
struct ImageFacts : info::ImageFacts {
  bool opened = false;
  bool read_failed() const { return opened && !error.empty(); }
};

// Reads the facts of the image at `path` by OVPINFO's own reading.
ImageFacts read_image_facts(const char* path);

// An image's name as shown: bytes outside printable ASCII as '?'.
std::string image_name(const CartridgeHeader& header);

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
