// The page's exports about cartridge images: the facts of one image, the
// conversion of a file from one layout to another, the correction of a stale
// boot checksum, and what "Make a patch" does with two images before OVPMAKE
// takes them. Every fact comes from the format library.
#include <cstdio>
#include <cstring>
#include <string>

#include <emscripten/emscripten.h>

#include "common/platform.h"
#include "cartridge/boot.h"
#include "cartridge/cartridge.h"
#include "cartridge/layout.h"
#include "formats/ovp/ovp_format.h"
#include "programs/ovpinfo/messages.h"
#include "web/module/exports.h"
#include "common/json.h"
#include "common/text.h"
#include "web/module/words.h"

namespace ovp::web {

ImageLayout layout_named(const char* name) {
  for (const ImageLayout layout : {ImageLayout::BigEndian, ImageLayout::PairSwapped, ImageLayout::LittleEndian})
    if (name && std::strcmp(name, layout_name(layout)) == 0) return layout;
  return ImageLayout::None;
}

std::string layout_json(ImageLayout layout) {
  return layout == ImageLayout::None ? kJsonNull : json_string(layout_name(layout));
}

ImageFacts read_image_facts(const char* path) {
  const info::Report report = info::examine(path, nullptr);
  ImageFacts image;
  static_cast<info::ImageFacts&>(image) = report.image;
  image.opened = report.image.error.empty() || report.image.read_failed;
  return image;
}

const char* convert_path(const char* in, const char* out, ImageLayout from, ImageLayout to) {
  const char* error = nullptr;
  std::FILE* source = open_file(in, "rb");
  std::FILE* target = source ? open_file(out, "wb") : nullptr;
  if (!source) {
    error = "cannot open the image";
  } else if (!target) {
    error = "cannot create the converted image";
  } else {
    switch (convert_file(source, target, from, to)) {
      case ConvertStatus::Ok:
        break;
      case ConvertStatus::ReadError:
        error = "reading the image failed";
        break;
      case ConvertStatus::WriteError:
        error = "writing the converted image failed";
        break;
    }
  }
  if (source) std::fclose(source);
  if (target && std::fclose(target) != 0 && !error) error = "writing the converted image failed";
  if (error && target) remove_file(out);
  return error;
}

std::string image_name(const CartridgeHeader& header) { return shown_text(header.name); }

std::string boot_json(const BootVerdict& verdict, std::uint32_t boot_code_crc) {
  return JsonObject()
      .add_string("codeCrc", format("%08X", static_cast<unsigned>(boot_code_crc)))
      .add_string("variant", boot_variant_name(verdict.variant))
      .add_string("status", boot_status_name(verdict.status))
      .add_string("header", show_words(verdict.header))
      .add_string("needed", show_words(verdict.needed))
      .add_string("shown", show_boot_verdict(verdict))
      .str();
}

std::string image_json(const ImageFacts& image) {
  JsonObject o;
  o.add_bool("opened", image.opened).add_bool("readFailed", image.read_failed).add_number("size", image.size);
  if (!image.opened || image.read_failed) return o.str();
  const CartridgeHeader& h = image.header;
  const auto* name = reinterpret_cast<const std::uint8_t*>(h.name.data());
  o.add("layout", layout_json(image.layout))
      .add_string("layoutShown", show_layout(image.layout))
      .add_string("firstBytes", show_hex(image.head, std::min(image.head_size, kOrderSignatureSize)))
      .add_bool("looksLikePatch", image.looks_like_patch)
      .add_bool("headerComplete", h.complete)
      .add_string("name", image_name(h))
      .add_string("nameHex", hex_digits(name, h.name.size()))
      .add_string("mediaType", show_media(h.media_type))
      .add_string("cartridgeId", show_chars(h.cartridge_id, kCartridgeIdSize))
      .add_string("country", show_country(h.country_code))
      .add_number("release", h.release)
      .add_string("checksum", show_words(BootChecksum{h.crc1, h.crc2}))
      .add("boot", boot_json(image.boot_verdict, image.boot.boot_code_crc));
  return o.str();
}

}  // namespace ovp::web

using namespace ovp;
using namespace ovp::web;

// The facts of the image at `path`: layout, size, header facts, boot code
// and checksum verdict (image_json).
extern "C" EMSCRIPTEN_KEEPALIVE const char* ovp_image_facts(const char* path) {
  static std::string json;
  json = image_json(read_image_facts(path));
  return json.c_str();
}

// Writes the file at `in`, taken as layout `from`, to `out` in layout `to`
// (layout names as layout_name gives them). {"ok": true}, or {"ok": false,
// "error": what failed}; a file left half written is removed.
extern "C" EMSCRIPTEN_KEEPALIVE const char* ovp_convert(const char* in, const char* out, const char* from,
                                                         const char* to) {
  static std::string json;
  const char* error = convert_path(in, out, layout_named(from), layout_named(to));
  json = JsonObject().add_bool("ok", !error).add_text("error", error).str();
  return json.c_str();
}

// Corrects a stale boot checksum of the image at `path` in place: the words
// its recognised boot code needs, written in the image's own layout.
// {"fixed", "before", "after", "shown"}: before and after are the header's
// words; shown is the verdict before, in words.
extern "C" EMSCRIPTEN_KEEPALIVE const char* ovp_fix_checksum(const char* path) {
  static std::string json;
  const ImageFacts image = read_image_facts(path);
  std::uint8_t bytes[2 * 4];
  bool fixed = false;
  if (image.readable() && corrected_checksum_bytes(image.boot_verdict, image.layout, bytes)) {
    if (std::FILE* file = open_file(path, "rb+")) {
      fixed = write_at(file, kCrc1Offset, bytes, sizeof bytes);
      fixed = std::fclose(file) == 0 && fixed;
    }
  }
  json = JsonObject()
             .add_bool("fixed", fixed)
             .add_string("before", show_words(image.boot_verdict.header))
             .add_string("after", show_words(fixed ? image.boot_verdict.needed : image.boot_verdict.header))
             .add_string("shown", show_boot_verdict(image.boot_verdict))
             .str();
  return json.c_str();
}

// What "Make a patch" does with the original at `original` and the modified
// image at `modified` before OVPMAKE takes them: patches are made from
// BigEndian or PairSwapped images, so an original in little-endian words is
// converted to BigEndian, and a modified image in another layout than the
// original's (after that) is converted to it. An image in none of the three
// layouts is left for OVPMAKE to name.
//
// {"original": {from, to} or null, "modified": {from, to} or null,
//  "notes": [what the conversions did, in words],
//  "fix": null, or when the modified image's boot checksum is stale for a
//         recognised boot code: {"offer", "note", "done", "kept"} in words:
//         the offer, why, and what was done with it or without it}
extern "C" EMSCRIPTEN_KEEPALIVE const char* ovp_make_plan(const char* original_path, const char* modified_path) {
  static std::string json;
  const ImageFacts original = read_image_facts(original_path);
  const ImageFacts modified = read_image_facts(modified_path);
  // OVPMAKE refuses an image too large for a patch from its size alone.
  const bool describable = original.size < kMaxImageSize && modified.size < kMaxImageSize;
  const ImageLayout wanted = !describable ? ImageLayout::None
                             : original.layout == ImageLayout::LittleEndian ? ImageLayout::BigEndian
                                                                            : original.layout;
  std::string notes = "[";
  const auto conversion = [&](const ImageFacts& image, const char* note) -> std::string {
    if (wanted == ImageLayout::None || image.layout == ImageLayout::None || image.layout == wanted) return kJsonNull;
    if (notes.size() > 1) notes += ",";
    notes += json_string(format(note, show_layout(image.layout).c_str(), show_layout(wanted).c_str()));
    return JsonObject().add("from", layout_json(image.layout)).add("to", layout_json(wanted)).str();
  };
  JsonObject o;
  o.add("original", conversion(original, words::kConvertedOriginal));
  o.add("modified", conversion(modified, words::kConvertedModified));
  o.add("notes", notes + "]");
  if (describable && modified.readable() && modified.boot_verdict.status == BootStatus::Stale) {
    const std::string needed = show_words(modified.boot_verdict.needed);
    o.add("fix", JsonObject()
                     .add_string("offer", words::kFixOffer)
                     .add_string("note", format(words::kFixNote, show_boot_verdict(modified.boot_verdict).c_str(),
                                                info::msg::kStaleHint, needed.c_str()))
                     .add_string("done", format(words::kFixed, needed.c_str()))
                     .add_string("kept", words::kFixNotDone)
                     .str());
  } else {
    o.add("fix", kJsonNull);
  }
  json = o.str();
  return json.c_str();
}

// The limits the page keeps to before the programs run: the bytes of the
// description a patch holds, the size from which an image cannot be
// described by a patch (OVPMAKE refuses it from its size alone), the largest
// patch read (the programs' one limit); the formats read, in the registry's
// order: {key, name, extensions}; and the layouts' names as shown.
extern "C" EMSCRIPTEN_KEEPALIVE const char* ovp_page_facts() {
  static std::string json;
  JsonArray formats;
  for (const PatchFormat* format : patch_formats())
    formats.add(JsonObject()
                    .add_string("key", format->key)
                    .add_string("name", format->name)
                    .add_string("extensions", format->extensions)
                    .str());
  // The layouts' names as OVPINFO shows them: "BigEndian (.z64)".
  JsonObject layouts;
  for (const ImageLayout layout : {ImageLayout::BigEndian, ImageLayout::PairSwapped, ImageLayout::LittleEndian})
    layouts.add_string(layout_name(layout), info::show_layout(layout));
  json = JsonObject()
             .add_number("descriptionBytes", kDescriptionSize)
             .add_number("largestImage", kMaxImageSize)
             .add_number("largestPatch", static_cast<std::int64_t>(kMaxPatchSize))
             .add("formats", formats.str())
             .add("layouts", layouts.str())
             .str();
  return json.c_str();
}
