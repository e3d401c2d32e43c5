// The patch, through the OVP reader (formats/ovp/reader.h): read front to
// back in chunks at their own offsets into the State's page-aligned buffer,
// once to check it whole (with its CRC folded in chunk by chunk), then once to
// apply it. The reader carries a record that a chunk's edge cuts.
#include "programs/ovpfix/applier.h"
#include "programs/ovpfix/messages.h"
#include "common/platform.h"

namespace ovp::applier {

bool patch_open(const char* path) {
  // Nothing of an earlier patch stays in the reader.
  state.patch.reset();
  state.patch_file = open_file(path, "rb");
  if (state.patch_file == nullptr) return false;
  std::setvbuf(state.patch_file, nullptr, _IONBF, 0);
  state.patch.open(state.patch_file, state.patch_buffer, read_at);
  return true;
}

void patch_close() {
  if (state.patch_file) std::fclose(state.patch_file);
  state.patch_file = nullptr;
  state.patch.reset();
}

void patch_rewind() {
  if (!state.patch.rewind()) fail(msg::kReadFailed);
}

void patch_keep_crc() { state.patch.keep_crc(); }

std::uint32_t patch_crc() { return state.patch.crc(); }

std::size_t patch_read(void* out, std::size_t size) {
  const std::size_t got = state.patch.read(out, size);
  if (state.patch.failed()) fail(msg::kReadFailed);
  return got;
}

void patch_read_field(void* out, std::size_t size) {
  if (patch_read(out, size) != size) fail(msg::kPatchTruncated);
}

}  // namespace ovp::applier
