// The front's fields that every report shows, one row each: OVPINFO's text
// (the patch alone, and side by side with the image), its JSON, and the
// page's table loop over this one table.
#include "common/json.h"
#include "programs/ovpinfo/info.h"
#include "programs/ovpinfo/messages.h"

namespace ovp::info {

namespace {

std::string number(std::int64_t n) { return std::to_string(n); }
// As stored: 2^31 and more is no size OVPFIX can bring an image to.
std::int64_t stored_size(const FieldCheck& f) { return static_cast<std::uint32_t>(get_le32(f.patch)); }
std::string shown_json(const std::uint8_t* bytes, std::size_t size) { return json_string(shown_text(bytes, size)); }

std::string layout_text(const FieldCheck& f) { return show_patch_layout(f.patch[0]); }
// A format byte for which layout_of_image_format names no layout is written as "either", so the
// key holds a string whatever the byte is.
std::string layout_json(const FieldCheck& f) {
  const ImageLayout layout = layout_of_image_format(f.patch[0]);
  return json_string(layout != ImageLayout::None ? layout_name(layout) : "either");
}
// The layout comes from the image's own facts, not from the check's found bytes, which is why its
// row below has from_image false.
std::string layout_found(const FieldCheck&, const ImageFacts& image) { return show_layout(image.layout); }

std::string id_text(const FieldCheck& f) { return show_chars(f.patch, kCartridgeIdSize); }
std::string id_json(const FieldCheck& f) { return shown_json(f.patch, kCartridgeIdSize); }
std::string id_found(const FieldCheck& f, const ImageFacts&) { return show_chars(f.found, kCartridgeIdSize); }

std::string country_text(const FieldCheck& f) { return show_country(f.patch[0]); }
// The stored code alone, as "E"; the region that the text report adds, as in "E (North America)",
// is left out.
std::string country_json(const FieldCheck& f) { return shown_json(f.patch, kCountryCodeSize); }
std::string country_found(const FieldCheck& f, const ImageFacts&) { return show_country(f.found[0]); }

std::string checksum_text(const FieldCheck& f) { return show_checksum(f.patch); }
std::string checksum_json(const FieldCheck& f) { return json_string(show_checksum(f.patch)); }
std::string checksum_found(const FieldCheck& f, const ImageFacts&) { return show_checksum(f.found); }

// Widened through stored_size: the bytes FF FF FF FF print as 4294967295, where a signed 32-bit
// value would print as -1.
std::string size_text(const FieldCheck& f) { return number(stored_size(f)); }
std::string size_json(const FieldCheck& f) { return number(stored_size(f)); }
std::string size_found(const FieldCheck&, const ImageFacts& image) { return number(image.size); }

}  // namespace

// Rows are filled by position, in the order of FieldShown's members. A row too few would still
// compile and leave null function pointers for patch_object's loop to call. The size's json_key is
// "target_size" because patch_object already writes the patch file's own length as "size"; its
// verdict_key goes into another object and can stay short.
extern const FieldShown kFieldsShown[kFieldsShownCount] = {
    {FrontField::ImageFormat, "for layout", "layout", "Layout", "layout", "layout", layout_text, layout_json,
     layout_found, false},
    {FrontField::CartridgeId, "cartridge ID", "cartridge ID", "Cartridge ID", "cartridge_id", "cartridge_id", id_text,
     id_json, id_found, true},
    {FrontField::CountryCode, "country", "country", "Country", "country_code", "country_code", country_text,
     country_json, country_found, true},
    {FrontField::Checksum, "checksum", "checksum", "Checksum", "checksum", "checksum", checksum_text, checksum_json,
     checksum_found, true},
    {FrontField::TargetSize, "target size", "size", "Size", "target_size", "size", size_text, size_json, size_found,
     false},
};

const FieldShown& field_shown(FrontField field) {
  for (const FieldShown& shown : kFieldsShown)
    if (shown.field == field) return shown;
  // A field without a row, such as FrontField::Description, ends up with the image format's labels
  // and functions.
  return kFieldsShown[0];
}

}  // namespace ovp::info
