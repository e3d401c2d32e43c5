// The image stream. The records are composed over one aligned 64 KiB block of
// the file at a time, in an output area that takes bytes from two sources
// only: the records' own bytes, and a copy of the block's file bytes, read
// once when a record first leaves a gap after the span and copied into the
// area from there to the block's end. The span from the first to the last
// byte a record wrote is written back in one piece when a record falls into
// another block or the image is closed. So every byte lands where the records
// say, later records win, and the file grows only up to the last byte a
// record wrote.
//
// Records that follow each other up the block (the usual case) take a fast
// path of fixed 16-byte copies that never read the output area back: the
// record's bytes from the patch, then the 16 bytes after it from the file's
// copy, which mends what the first copy put past the record's end. Everything
// else (the first record of a block, a record behind the span's end, a gap
// before the file's bytes are in the area, a record across a block's edge)
// goes through put(), byte-exact.
//
// The image's first 64 bytes (the cartridge header) hold what a run checks before it changes
// anything (the byte order's signature, the checksum words, the cartridge ID,
// the country code). put() holds back every record byte that falls there,
// later records winning, and close() writes them last, in one write, after
// every other byte: a run that ends before then leaves the identity of the
// image the patch was made from, so the same command runs again and finishes
// the job. The area never holds these bytes, so the span in the first block
// starts behind them, and the cursor, which takes no record that starts
// before the span's end, sends every record that touches them to put().
#ifndef OVP_PROGRAMS_OVPFIX_IMAGE_H_
#define OVP_PROGRAMS_OVPFIX_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "formats/ovp/ovp_format.h"

namespace ovp::applier {

class ImageStream {
  static constexpr std::size_t kChunk = 16;      // the fixed copy
  static constexpr std::size_t kAreaSlack = 64;  // past the area: a copy's tail

 public:
  // The records are composed over blocks of the file of this many bytes.
  static constexpr std::size_t kAreaSize = 64 * 1024;
  // The bytes at the image's start that put() holds back for close().
  static constexpr std::size_t kHeaderSize = kCartridgeHeaderSize;

  // Where the copy of the file's bytes stands behind the area. Skewed, half a
  // page off the area's alignment, is the fast one; Plain, page-aligned like
  // the area, gives the same bytes and is kept as its reference.
  enum class Layout { Skewed, Plain };
  static constexpr std::size_t kFileBytesPlain = kAreaSize + 4096;
  static constexpr std::size_t kFileBytesSkewed = kFileBytesPlain + 2048;
  static constexpr std::size_t file_bytes_at(Layout layout) {
    return layout == Layout::Skewed ? kFileBytesSkewed : kFileBytesPlain;
  }

  // Opens the image for reading and writing ("rb+"). False on failure.
  bool open(const char* path, Layout layout = Layout::Skewed);
  // Forgets everything, for a new run; the image must be closed.
  void reset();
  // Writes back what the area holds, then the held-back header bytes, and
  // closes the image; false if a byte failed to reach the file, or the
  // image's header could not be read (read_failed()). Closing a closed image
  // does nothing.
  bool close();
  // Closes the image as close() does, but leaves the held-back header bytes
  // out: for a run that fails, whose image keeps the identity it had.
  bool close_unfinished();
  // The stream itself, for the reads of the verification (nothing buffered).
  std::FILE* file() const { return file_; }
  // True when the last failed put or close failed reading the image, not
  // writing it.
  bool read_failed() const { return read_failed_; }

  // Bytes that may be read past the end of a put's data.
  static constexpr std::size_t kSlack = kChunk;

  // Puts `size` bytes at `offset`: `data`, or `size` copies of `fill` when
  // `data` is null; `data` must have kSlack readable bytes even when `size` is
  // smaller. A size of 0 writes nothing and grows nothing. False if the image
  // could not be read or written, or `offset` is negative. Byte-exact: the
  // plain reference of Cursor::put.
  bool put(std::int64_t offset, std::size_t size, const std::uint8_t* data, std::uint8_t fill);

  // The fast path's state, for a loop that puts many records (its plain
  // reference: ImageStream::put for every record): it takes a Cursor with
  // cursor(), keeps it in locals, puts through Cursor::put while
  // that succeeds and hands it back with resume() before any other call on
  // the stream (put() after a refused Cursor::put, close()).
  class Cursor {
   public:
    // Puts as ImageStream::put does, `size` at least 1, when the fast path
    // can; false (and nothing done) when the record must go through
    // ImageStream::put.
    bool put(std::int64_t offset, std::size_t size, const std::uint8_t* data, std::uint8_t fill) {
      const auto at = static_cast<std::uint64_t>(offset - base_);
      if (at - end_ > gap_limit_ || at + size > kAreaSize) return false;
      std::uint8_t* const to = area_ + at;
      if (data) {
        if (size <= kChunk) {
          copy16(to, data);
        } else {
          for (std::size_t i = 0; i + kChunk < size; i += kChunk) copy16(to + i, data + i);
          copy16(to + size - kChunk, data + size - kChunk);
        }
      } else {
        std::uint8_t bytes[kChunk];
        std::memset(bytes, fill, kChunk);
        if (size <= kChunk) {
          copy16(to, bytes);
        } else {
          for (std::size_t i = 0; i + kChunk < size; i += kChunk) copy16(to + i, bytes);
          copy16(to + size - kChunk, bytes);
        }
      }
      // Past the record the area holds the file's bytes again (or scratch,
      // before they are in).
      end_ = static_cast<std::size_t>(at) + size;
      copy16(area_ + end_, file_bytes_ + end_);
      return true;
    }

    // Puts one byte as put does; nothing past it changes, so nothing needs
    // mending there.
    bool put_byte(std::int64_t offset, std::uint8_t byte) {
      const auto at = static_cast<std::uint64_t>(offset - base_);
      if (at - end_ > gap_limit_ || at >= kAreaSize) return false;
      area_[at] = byte;
      end_ = static_cast<std::size_t>(at) + 1;
      return true;
    }

   private:
    friend class ImageStream;
    static void copy16(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, kChunk); }

    std::uint8_t* area_;
    const std::uint8_t* file_bytes_;
    std::int64_t base_;      // file offset of the block
    std::size_t end_;        // end of the span
    std::size_t gap_limit_;  // the widest gap the fast path may leave
  };

  Cursor cursor() {
    Cursor c;
    c.area_ = area_;
    c.file_bytes_ = file_bytes_;
    c.base_ = base_;
    // An empty span sends the next record through put(), which places it.
    c.end_ = lo_ == hi_ ? kAreaSize + 1 : hi_;
    // A gap is left as it is once the area holds the file's bytes there.
    c.gap_limit_ = lo_ != hi_ && copied_from_ <= hi_ ? kAreaSize : 0;
    return c;
  }
  void resume(const Cursor& c) {
    if (c.end_ <= kAreaSize) hi_ = c.end_;
  }

 private:
  bool put_in_block(std::size_t at, std::size_t size, const std::uint8_t* data, std::uint8_t fill);
  bool copy_file_bytes(std::size_t from);
  bool write_back();
  bool write_header();

  std::FILE* file_ = nullptr;
  std::int64_t base_ = 0;   // file offset of area_[0], a multiple of kAreaSize
  std::size_t lo_ = 0;      // the span to write back: area_[lo_, hi_)
  std::size_t hi_ = 0;
  // file_bytes_[copied_from_, kAreaSize) holds the block's file bytes (0 past
  // the file's end), and so does area_ there outside the span; kAreaSize when
  // none are held. Before they are, the area past the span is scratch.
  std::size_t copied_from_ = kAreaSize;
  bool read_failed_ = false;
  // The held-back header bytes: header_[x] for every bit x of header_mask_.
  std::uint8_t header_[kHeaderSize];
  std::uint64_t header_mask_ = 0;
  static_assert(kHeaderSize <= 64 && kHeaderSize < kAreaSize, "a bit of the mask for each byte, in the first block");
  // Both buffers in one: area_ page-aligned, file_bytes_ (Skewed) half a
  // page off its page, so that the fast path's load from file_bytes_[x] never
  // looks, to the processor, like one from area_[x - 1], just stored (a load
  // whose address matches a recent store's modulo 4096 waits for it). Half a
  // page keeps the kernel's copies into and out of both fast: they are slow
  // only when the two sides differ by 1 to 31 modulo 4096.
  alignas(4096) std::uint8_t buffers_[kFileBytesSkewed + kAreaSize + kAreaSlack];
  std::uint8_t* const area_ = buffers_;
  std::uint8_t* file_bytes_ = buffers_ + kFileBytesSkewed;
};

}  // namespace ovp::applier

#endif  // OVP_PROGRAMS_OVPFIX_IMAGE_H_
