// The patch file is written front to back through one fixed buffer, so that a
// record costs a memory copy and the file sees few large writes: every write
// but the last is exactly one chunk of 256 KiB at a multiple of 256 KiB in the
// file (the front goes into the buffer at its start, and the buffer gives up
// only whole chunks), which the kernel takes fastest. Each chunk is added to
// the patch's CRC as it leaves the buffer, so the integrity field costs no
// pass of its own. A patch that replaces a file has its disk space reserved
// 8 MiB ahead of the chunks: a write into blocks already allocated costs the
// kernel a third less than one that must set each block aside as it comes.
// What the last reservation holds beyond the patch's end is given back.
#include <algorithm>
#include <cstring>

#include "common/platform.h"
#include "programs/ovpmake/creator.h"
#include "programs/ovpmake/messages.h"
#include "common/crc32.h"
#include "formats/ovp/ovp_format.h"

namespace ovp::creator {

namespace {

constexpr std::int64_t kReserveStep = 8 << 20;

void write_out(std::size_t size) {
  const auto end = state.written + static_cast<std::int64_t>(size);
  if (state.reserving_space && size == kOutputChunk && end > state.space_end) {
    // A refusal (no room for the step, a file-size limit) is no failure: the
    // writes go on without, and tell a full disk themselves.
    state.space_end = state.written + kReserveStep;
    state.reserving_space = reserve_space(state.output_stream, state.space_end);
  }
  if (!state.temp_path.empty()) state.crc = crc32(state.crc, state.output_buffer, size);
  if (!write_all(state.output_stream, state.output_buffer, size)) fail(msg::kWriteFailed);
  state.written = end;
}

// Writes the first chunk and moves what lies behind it to the start.
void drain_chunk() {
  write_out(kOutputChunk);
  state.buffered -= kOutputChunk;
  std::memcpy(state.output_buffer, state.output_buffer + kOutputChunk, state.buffered);
}

// The CRC little-endian in bytes 69 to 72 and the marker in byte 73, over the
// zeros that the front held there while the CRC was taken.
void write_integrity() {
  std::uint8_t field[kIntegrityMarkerOffset - kIntegrityCrcOffset + 1];
  put_le32(field, static_cast<std::int32_t>(state.crc));
  field[kIntegrityMarkerOffset - kIntegrityCrcOffset] = kIntegrityMarker;
  if (!write_at(state.output_stream, kIntegrityCrcOffset, field, sizeof field)) fail(msg::kWriteFailed);
}

}  // namespace

bool output_open(const char* path, bool replace) {
  if (replace) {
    state.output_stream = create_temp_beside(path, &state.temp_path);
    state.final_path = path;
  } else {
    state.output_stream = open_file(path, "wb");
  }
  if (state.output_stream == nullptr) return false;
  std::setvbuf(state.output_stream, nullptr, _IONBF, 0);
  state.reserving_space = replace;
  return true;
}

void output_write(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const std::size_t n = std::min(size, kOutputChunk - state.buffered);
    std::memcpy(state.output_buffer + state.buffered, p, n);
    state.buffered += n;
    p += n;
    size -= n;
    if (state.buffered == kOutputChunk) drain_chunk();
  }
}

std::uint8_t* output_reserve(std::size_t) {
  if (state.buffered >= kOutputChunk) drain_chunk();
  return state.output_buffer + state.buffered;
}

void output_commit(std::size_t size) { state.buffered += size; }

void output_close() {
  if (state.buffered >= kOutputChunk) drain_chunk();
  if (state.buffered > 0) write_out(state.buffered);
  state.buffered = 0;
  const bool replacing = !state.temp_path.empty();
  if (replacing) write_integrity();
  if (state.space_end > 0 && !release_reserve(state.output_stream)) fail(msg::kWriteFailed);
  std::FILE* stream = state.output_stream;
  state.output_stream = nullptr;
  if (std::fclose(stream) != 0) fail(msg::kWriteFailed);
  if (replacing) {
    if (!replace_file(state.temp_path.c_str(), state.final_path.c_str())) fail(msg::kWriteFailed);
    state.temp_path.clear();
  }
}

void output_discard() {
  if (state.output_stream != nullptr) std::fclose(state.output_stream);
  state.output_stream = nullptr;
  if (!state.temp_path.empty()) remove_file(state.temp_path.c_str());
  state.temp_path.clear();
  state.buffered = 0;
}

}  // namespace ovp::creator
