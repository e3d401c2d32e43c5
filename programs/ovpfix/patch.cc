// The patch is read front to back in chunks of kPatchChunkSize bytes at their
// own offsets, each into the same page-aligned place: once to check it whole
// (with its CRC folded in chunk by chunk), then once to apply it. The unread
// tail of a chunk (a record cut by the chunk's edge) is moved just before that
// place when the next chunk comes in, so that the reader sees one record whole.
#include <algorithm>
#include <cstring>

#include "programs/ovpfix/applier.h"
#include "programs/ovpfix/messages.h"
#include "common/platform.h"
#include "formats/ovp/front.h"
#include "formats/ovp/ovp_format.h"

namespace ovp::applier {

namespace {

PatchStream& patch = state.patch;
std::uint8_t* const chunk = state.patch.buffer + kPatchHead;

// The CRC of the chunk's bytes, the reserved bytes of the front counted as zeros.
void fold_chunk() {
  if (!patch.crc_on || patch.chunk_folded) return;
  patch.chunk_folded = true;
  patch.crc = patch_crc_update(patch.crc, chunk, patch.chunk_size, patch.chunk_at);
}

// Reads the chunk at `at`. A read error ends the run.
void read_chunk(std::int64_t at) {
  const std::int64_t n = read_at(patch.file, at, chunk, kPatchChunkSize);
  if (n < 0) fail(msg::kReadFailed);
  patch.chunk_at = at;
  patch.chunk_size = static_cast<std::size_t>(n);
  patch.chunk_folded = false;
  // A short read is the end of the file: read_at reads on until it has all.
  patch.at_end = patch.chunk_size < kPatchChunkSize;
}

// Reads the next chunk, keeping the unread bytes (fewer than kPatchHead) in
// front of it. False at the end of the patch.
bool refill() {
  if (patch.at_end) return false;
  fold_chunk();
  const std::size_t keep = patch.end - patch.start;
  std::memmove(chunk - keep, patch.buffer + patch.start, keep);
  read_chunk(patch.chunk_at + static_cast<std::int64_t>(patch.chunk_size));
  patch.start = kPatchHead - keep;
  patch.end = kPatchHead + patch.chunk_size;
  return patch.chunk_size > 0;
}

}  // namespace

bool patch_open(const char* path) {
  // Nothing of an earlier patch stays in the buffer.
  patch.reset();
  patch.file = open_file(path, "rb");
  if (patch.file == nullptr) return false;
  std::setvbuf(patch.file, nullptr, _IONBF, 0);
  return true;
}

void patch_close() {
  if (patch.file) std::fclose(patch.file);
  patch.file = nullptr;
}

void patch_rewind() {
  // The first chunk is read again only when another one has replaced it.
  if (patch.chunk_at != 0 || (patch.chunk_size == 0 && !patch.at_end)) read_chunk(0);
  patch.start = kPatchHead;
  patch.end = kPatchHead + patch.chunk_size;
  patch.crc_on = false;
  patch.crc = 0;
}

void patch_keep_crc() {
  patch.crc_on = patch.chunk_at == 0;
  patch.chunk_folded = false;
}

std::uint32_t patch_crc() {
  fold_chunk();
  return patch.crc;
}

std::size_t patch_read(void* out, std::size_t size) {
  auto* dst = static_cast<std::uint8_t*>(out);
  std::size_t got = 0;
  while (got < size) {
    if (patch.start == patch.end && !refill()) break;
    const std::size_t n = std::min(size - got, patch.end - patch.start);
    std::memcpy(dst + got, patch.buffer + patch.start, n);
    patch.start += n;
    got += n;
  }
  return got;
}

void patch_read_field(void* out, std::size_t size) {
  if (patch_read(out, size) != size) fail(msg::kPatchTruncated);
}

const std::uint8_t* patch_peek(std::size_t want, std::size_t* available) {
  if (patch.end - patch.start < want) refill();
  *available = patch.end - patch.start;
  return patch.buffer + patch.start;
}

bool patch_ended() { return patch.at_end; }

void patch_skip(std::size_t size) { patch.start += size; }

void patch_drain() {
  patch.start = patch.end;
  while (refill()) patch.start = patch.end;
}

}  // namespace ovp::applier
