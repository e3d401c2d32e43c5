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
#include <string>

#include "common/platform.h"
#include "creator/creator.h"
#include "creator/messages.h"
#include "format/crc32.h"
#include "format/ovp_format.h"

namespace ovp::creator {

namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr std::int64_t kReserveStep = 8 << 20;

std::FILE* output_stream = nullptr;
std::string final_path;  // where a replacing output goes when it is complete
std::string temp_path;   // the file being written, while it is a temporary one
// A chunk and room behind it for one reservation; page-aligned, so that the
// kernel's copy from it never meets the slow case of a source and destination
// a few bytes apart modulo 4096.
alignas(4096) std::uint8_t buffer[kChunk + kOutputReserveMax];
std::size_t buffered = 0;  // below kChunk between calls, but while a reservation is filled
std::uint32_t crc = 0;     // of every byte written so far, the reserved bytes as zeros
std::int64_t written = 0;  // bytes in the file
std::int64_t space_end = 0;    // where the reserved disk space ends; 0 when none was asked for
bool reserving_space = false;  // a replacing output, whose reservations have not been refused

void write_out(std::size_t size) {
  const auto end = written + static_cast<std::int64_t>(size);
  if (reserving_space && size == kChunk && end > space_end) {
    // A refusal (no room for the step, a file-size limit) is no failure: the
    // writes go on without, and tell a full disk themselves.
    space_end = written + kReserveStep;
    reserving_space = reserve_space(output_stream, space_end);
  }
  if (!temp_path.empty()) crc = crc32(crc, buffer, size);
  if (!write_all(output_stream, buffer, size)) fail(msg::kWriteFailed);
  written = end;
}

// Writes the first chunk and moves what lies behind it to the start.
void drain_chunk() {
  write_out(kChunk);
  buffered -= kChunk;
  std::memcpy(buffer, buffer + kChunk, buffered);
}

// The CRC little-endian in bytes 69 to 72 and the marker in byte 73, over the
// zeros that the front held there while the CRC was taken.
void write_integrity() {
  std::uint8_t field[kIntegrityMarkerOffset - kIntegrityCrcOffset + 1];
  put_le32(field, static_cast<std::int32_t>(crc));
  field[kIntegrityMarkerOffset - kIntegrityCrcOffset] = kIntegrityMarker;
  if (!write_at(output_stream, kIntegrityCrcOffset, field, sizeof field)) fail(msg::kWriteFailed);
}

}  // namespace

bool output_open(const char* path, bool replace) {
  output_discard();
  final_path.clear();
  if (replace) {
    output_stream = create_temp_beside(path, &temp_path);
    if (output_stream != nullptr) final_path = path;
  } else {
    output_stream = open_file(path, "wb");
  }
  if (output_stream == nullptr) return false;
  std::setvbuf(output_stream, nullptr, _IONBF, 0);
  buffered = 0;
  crc = 0;
  written = space_end = 0;
  reserving_space = replace;
  return true;
}

void output_write(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const std::size_t n = std::min(size, kChunk - buffered);
    std::memcpy(buffer + buffered, p, n);
    buffered += n;
    p += n;
    size -= n;
    if (buffered == kChunk) drain_chunk();
  }
}

std::uint8_t* output_reserve(std::size_t) {
  if (buffered >= kChunk) drain_chunk();
  return buffer + buffered;
}

void output_commit(std::size_t size) { buffered += size; }

void output_close() {
  if (buffered >= kChunk) drain_chunk();
  if (buffered > 0) write_out(buffered);
  buffered = 0;
  const bool replacing = !temp_path.empty();
  if (replacing) write_integrity();
  if (space_end > 0 && !release_reserve(output_stream)) fail(msg::kWriteFailed);
  std::FILE* stream = output_stream;
  output_stream = nullptr;
  if (std::fclose(stream) != 0) fail(msg::kWriteFailed);
  if (replacing) {
    if (!replace_file(temp_path.c_str(), final_path.c_str())) fail(msg::kWriteFailed);
    temp_path.clear();
  }
}

void output_discard() {
  if (output_stream != nullptr) std::fclose(output_stream);
  output_stream = nullptr;
  if (!temp_path.empty()) remove_file(temp_path.c_str());
  temp_path.clear();
  buffered = 0;
}

}  // namespace ovp::creator
