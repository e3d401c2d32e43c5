// The one reader of OVP patches: the front and the records, front to back,
// for every program and tool that reads a patch (OVPFIX's two passes,
// OVPINFO, the preview, the bench tools and the fuzz targets).
//
// A patch in a file is read in chunks of kReadChunkSize bytes, each at its own
// offset, into a buffer that the caller owns (a program keeps it in its
// State; nothing here is static). The chunk stands kCarryRoom bytes into the
// buffer, on a page of its own: the kernel copies a chunk fastest to an
// address that agrees with its file offset modulo a page. A patch in memory
// is read in place, as one chunk that holds the patch's last byte.
//
// The records come as spans of held bytes, each beginning at a record: the
// caller takes the whole records at the front of a span (a walk over the
// chain of records, or decode_record one by one) and says where it stopped.
// What it left, the start of a record that the chunk's edge cut, is carried
// before the next chunk here and only here, so that the next span begins with
// that record whole.
//
// The end of the records is told once, by the record codec (decode_record)
// on the bytes left after the last whole record of the last span: fewer than
// four end the records cleanly (one to three stray bytes); four or more are a
// record cut short.
//
// The CRC of the integrity field is folded in chunk by chunk as the chunks
// come in, once asked for from the patch's first byte.
//
// Nothing here prints or exits: a failed read is a value the caller turns
// into its own words.
#ifndef OVP_FORMATS_OVP_READER_H_
#define OVP_FORMATS_OVP_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "formats/ovp/ovp_format.h"
#include "formats/ovp/records.h"

namespace ovp {

// The bytes read from a file at a time.
inline constexpr std::size_t kReadChunkSize = std::size_t{64} << 10;
// Room before the chunk for the start of a record that the last chunk's edge
// cut: a page, so that the chunk stays page-aligned. A caller leaves fewer
// bytes than a record and the next one's header.
inline constexpr std::size_t kCarryRoom = 4096;
static_assert(kCarryRoom >= kMaxRecordSize + kFillRecordSize, "a cut record must fit before the chunk");
// Bytes after the chunk that a reader of record data may load 16 at a time
// but never counts.
inline constexpr std::size_t kReadSlack = 16;

// The buffer a file is read through, owned by the caller.
struct ReadBuffer {
  alignas(4096) std::uint8_t bytes[kCarryRoom + kReadChunkSize + kReadSlack];
};

// Reads up to `size` bytes at `offset` of `file`, as many as it holds: the
// count, fewer only at its end, or -1 when the read failed (never taken for
// an end).
using ReadAtCall = std::int64_t (*)(std::FILE* file, std::int64_t offset, void* out, std::size_t size);
// ReadAtCall through stdio (a seek and reads); the programs pass their
// platform's positioned read instead.
std::int64_t read_with_stdio(std::FILE* file, std::int64_t offset, void* out, std::size_t size);

// How the records ended.
enum class RecordsEnd {
  Clean,       // fewer than four bytes after the last whole record
  Cut,         // four or more: a record cut short
  ReadFailed,  // a read of the patch failed: nothing is known of the rest
};

struct RecordsEnding {
  RecordsEnd how = RecordsEnd::Clean;
  std::int64_t at = 0;   // patch offset of the bytes after the last whole record
  std::size_t left = 0;  // how many there are (Clean: the stray bytes)
};

class PatchReader {
 public:
  // A patch in an open file, read through `buffer` with `read_at`. The
  // file's own position is not used; the caller closes the file.
  void open(std::FILE* file, ReadBuffer& buffer, ReadAtCall read_at = read_with_stdio);
  // A patch of `size` bytes in memory, read in place (no slack after it).
  void open(const std::uint8_t* data, std::size_t size);
  // Nothing open, nothing held.
  void reset();

  // Back to the patch's first byte, for another pass; the first chunk is read
  // again only when another has replaced it. False when the read failed.
  bool rewind();
  // Reads up to `size` bytes of the front (or anything else) and moves on:
  // fewer only where the patch ends or a read failed (see failed()).
  std::size_t read(void* out, std::size_t size);
  // From here on the CRC of every byte of the patch from its first, the
  // integrity field's five bytes counted as zeros, is kept: asked right after
  // rewind(), while the first chunk is held.
  void keep_crc();
  // The CRC of every byte of the patch held so far: of the whole patch once
  // the records have been read to their end.
  std::uint32_t crc() const { return crc_; }
  // A read failed: what is held says nothing of the rest.
  bool failed() const { return failed_; }

  // The held bytes from the next record on, [position(), held_end()).
  const std::uint8_t* position() const { return next_; }
  const std::uint8_t* held_end() const { return end_; }
  // The bytes before `to` (within the held ones) are taken.
  void take(const std::uint8_t* to) { next_ = to; }
  // True when the held bytes end where the patch ends.
  bool at_end() const { return at_end_; }
  // Carries the bytes not taken before the next chunk and reads it. False
  // when the read failed.
  bool next_chunk();
  // The patch offset of a held byte.
  std::int64_t offset_of(const std::uint8_t* p) const { return chunk_at_ + (p - chunk_); }
  // The bytes of the patch read so far: its size once at_end().
  std::int64_t size_read() const { return chunk_at_ + static_cast<std::int64_t>(chunk_size_); }
  // At the end of the patch: how the records ended, told by the codec from
  // the bytes that are not taken.
  RecordsEnding ending() const;

 private:
  bool read_chunk(std::int64_t at);

  std::FILE* file_ = nullptr;
  ReadAtCall read_at_ = nullptr;
  std::uint8_t* buffer_ = nullptr;   // the file's buffer; nullptr for memory
  const std::uint8_t* chunk_ = nullptr;
  std::size_t chunk_size_ = 0;
  std::int64_t chunk_at_ = 0;        // patch offset of chunk_[0]
  bool chunk_read_ = false;          // chunk_ holds the bytes at chunk_at_
  bool at_end_ = false;
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  bool crc_on_ = false;
  std::uint32_t crc_ = 0;
  bool failed_ = false;
};

// Walks every record from the reader's position to the end of the patch:
// `walk(p, end)` takes the whole records at the front of [p, end) (every one
// that is whole there) and returns where the first one it did not take
// begins. Returns how the records ended.
template <typename Walk>
RecordsEnding walk_records(PatchReader& reader, Walk&& walk) {
  for (;;) {
    reader.take(walk(reader.position(), reader.held_end()));
    if (reader.at_end()) return reader.ending();
    if (!reader.next_chunk()) {
      RecordsEnding failed;
      failed.how = RecordsEnd::ReadFailed;
      failed.at = reader.offset_of(reader.position());
      return failed;
    }
  }
}

// The same, record by record: `each(record, at)` gets every whole record,
// decoded, with its patch offset, in file order.
template <typename Each>
RecordsEnding for_each_record(PatchReader& reader, Each&& each) {
  return walk_records(reader, [&](const std::uint8_t* p, const std::uint8_t* end) {
    for (;;) {
      const DecodedRecord r = decode_record(p, static_cast<std::size_t>(end - p));
      if (r.kind != RecordKind::Data && r.kind != RecordKind::Fill) return p;
      each(r, reader.offset_of(p));
      p += r.size;
    }
  });
}

}  // namespace ovp

#endif  // OVP_FORMATS_OVP_READER_H_
