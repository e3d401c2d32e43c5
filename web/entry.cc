// The web page's one module: both programs, chosen by the first word, and the
// preview of an apply, read through the format library.
#include <cstdio>
#include <cstring>
#include <string>

#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include "applier/applier.h"
#include "applier/messages.h"
#include "common/platform.h"
#include "creator/creator.h"
#include "format/ovp_format.h"

// main("OVPMAKE" | "OVPFIX", the program's own words...): the word names the
// program and becomes its argv[0].
int main(int argc, char** argv) {
  // The mask a shell gives. Emscripten starts with 0777, which would leave a
  // file made by mkstemp and then given "the usual rights" readable by nobody.
  ::umask(022);
  if (argc >= 2 && std::strcmp(argv[1], "OVPMAKE") == 0)
    return ovp::run_program(argc - 1, argv + 1, ovp::creator::run);
  if (argc >= 2 && std::strcmp(argv[1], "OVPFIX") == 0)
    return ovp::run_program(argc - 1, argv + 1, ovp::applier::run);
  return 2;
}

namespace {

std::string hex(const std::uint8_t* bytes, std::size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// A JSON string of raw bytes, control bytes shown as '?' as OVPFIX shows them.
std::string quoted(const std::uint8_t* bytes, std::size_t size) {
  std::string out = "\"";
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(bytes[i]);
    if (bytes[i] < 0x20 || bytes[i] == 0x7F) out += '?';
    else if (c == '"' || c == '\\') out += {'\\', c};
    else out += c;
  }
  return out + "\"";
}

std::string field(const char* name, const std::string& value) {
  return std::string("\"") + name + "\":" + value + ",";
}

std::string message(const char* line) {
  std::string text = line;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return "\"" + text + "\"";
}

const char* order_name(ovp::ImageOrder order) {
  return order == ovp::ImageOrder::PairSwapped ? "\"PairSwapped\""
                                               : order == ovp::ImageOrder::BigEndian ? "\"BigEndian\"" : "null";
}

}  // namespace

// What the patch at `patch_path` (its first 78 bytes) holds and how the image at
// `image_path` (its first 64 bytes) compares, field by field, in the order and
// by the rules OVPFIX checks them, as a JSON object. `verdict` is the first
// line the check would print, `waivable` tells whether -f lets the run go on.
// The text stays valid until the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const char* ovp_preview(const char* image_path, const char* patch_path) {
  using namespace ovp;
  namespace msg = ovp::applier::msg;
  static std::string json;
  std::uint8_t front[kFixedPartSize] = {};
  std::size_t front_size = 0;
  if (std::FILE* patch = open_file(patch_path, "rb")) {
    front_size = std::fread(front, 1, sizeof front, patch);
    std::fclose(patch);
  }
  std::uint8_t first[kOrderSignatureSize] = {};
  IdentityRead found;
  bool has_signature = false;
  ImageOrder detected = ImageOrder::None;
  if (std::FILE* image = open_file(image_path, "rb")) {
    has_signature = std::fread(first, 1, sizeof first, image) == sizeof first;
    detected = has_signature ? detect_image_order(first) : ImageOrder::None;
    // OVPFIX reads any image that is not PairSwapped as BigEndian.
    found = read_image_identity(image, detected == ImageOrder::PairSwapped ? ImageOrder::PairSwapped
                                                                           : ImageOrder::BigEndian);
    std::fclose(image);
  }

  const std::uint8_t* block = front + kPatchHeaderSize;
  const std::uint8_t* id = block + 1;
  const std::uint8_t* country = id + kCartridgeIdSize;
  const std::uint8_t* checksum = country + kCountryCodeSize;
  const std::uint8_t format = block[0];
  const ImageOrder expected = format == kFormatBigEndian     ? ImageOrder::BigEndian
                              : format == kFormatPairSwapped ? ImageOrder::PairSwapped
                                                             : ImageOrder::None;
  const bool integrity = front[kIntegrityMarkerOffset] == kIntegrityMarker &&
                         (front[kIntegrityCrcOffset] | front[kIntegrityCrcOffset + 1] |
                          front[kIntegrityCrcOffset + 2] | front[kIntegrityCrcOffset + 3]) != 0;

  // The first failing check, as OVPFIX orders them.
  const char* verdict = nullptr;
  bool waivable = false;
  const bool order_fits = detected == ImageOrder::PairSwapped ? format != kFormatBigEndian
                                                              : format != kFormatPairSwapped;
  if (front_size < kSignatureSize || std::memcmp(front, kSignature, kSignatureSize) != 0) verdict = msg::kNotAPatch;
  else if (front_size > kSignatureSize && front[kSignatureSize] != kPatchType) verdict = msg::kWrongPatchType;
  else if (front_size > kSignatureSize + 1 && front[kSignatureSize + 1] != kEncodingMethod) verdict = msg::kWrongEncoding;
  else if (front_size < kPatchHeaderSize + 1) verdict = msg::kPatchTruncated;
  else if (!has_signature || !order_fits) verdict = msg::kWrongFormat;
  else if (front_size < kPatchHeaderSize + 1 + kCartridgeIdSize) verdict = msg::kPatchTruncated;
  else if (!found.has_cartridge_id || std::memcmp(id, found.identity.cartridge_id, kCartridgeIdSize) != 0)
    verdict = msg::kNotSameImage;
  else if (front_size < kPatchHeaderSize + 1 + kCartridgeIdSize + kCountryCodeSize) verdict = msg::kPatchTruncated;
  else if (!found.has_country_code || *country != found.identity.country_code) verdict = msg::kWrongCountry, waivable = true;
  else if (front_size < kReservedOffset) verdict = msg::kPatchTruncated;
  else if (!found.has_checksum || std::memcmp(checksum, found.identity.checksum, kChecksumSize) != 0)
    verdict = msg::kIncorrectImage, waivable = true;
  else if (front_size < kFixedPartSize) verdict = msg::kPatchTruncated;

  json = "{";
  json += field("patchBytes", std::to_string(front_size));
  json += field("description", quoted(front + kSignatureSize + 2, front_size >= kPatchHeaderSize ? kDescriptionSize : 0));
  json += field("expectedOrder", order_name(expected));
  json += field("foundOrder", order_name(detected));
  json += field("expectedCartridgeId", "\"" + hex(id, kCartridgeIdSize) + "\"");
  json += field("foundCartridgeId", found.has_cartridge_id ? "\"" + hex(found.identity.cartridge_id, kCartridgeIdSize) + "\"" : "null");
  json += field("expectedCountry", "\"" + hex(country, 1) + "\"");
  json += field("foundCountry", found.has_country_code ? "\"" + hex(&found.identity.country_code, 1) + "\"" : "null");
  json += field("expectedChecksum", "\"" + hex(checksum, kChecksumSize) + "\"");
  json += field("foundChecksum", found.has_checksum ? "\"" + hex(found.identity.checksum, kChecksumSize) + "\"" : "null");
  json += field("targetSize", front_size == kFixedPartSize ? std::to_string(static_cast<std::uint32_t>(get_le32(front + kFixedPartSize - kTargetSizeSize))) : "null");
  json += field("integrity", integrity ? "true" : "false");
  json += field("verdict", verdict ? message(verdict) : "null");
  json += "\"waivable\":" + std::string(waivable ? "true" : "false") + "}";
  return json.c_str();
}

// OVPFIX's read of the whole patch at `patch_path` before an image changes:
// the CRC, when the patch carries one, and the walk of every record. Meant for
// a patch whose fixed front is whole. Returns 0 when the patch would pass, or
// 1 once OVPFIX's own line for the fault has been printed.
extern "C" EMSCRIPTEN_KEEPALIVE int ovp_check_patch(const char* patch_path) {
  namespace app = ovp::applier;
  if (!app::patch_open(patch_path)) return 1;
  try {
    app::check_records();
  } catch (...) {
    return 1;  // the failure printed its line and closed the patch
  }
  app::patch_close();
  return 0;
}
