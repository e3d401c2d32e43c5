// A PPF writer for the tests alone: a patch of any version laid out field by
// field from the format's description, with every field open to a test
// (methods, flags and lengths the reader must refuse included), and the
// image pair of the team's vectors. Independent of the reader in ppf.cc.
#ifndef OVP_FORMATS_PPF_TEST_WRITER_H_
#define OVP_FORMATS_PPF_TEST_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace ovp::ppf_test {

using Data = std::vector<std::uint8_t>;

struct Record {
  std::uint64_t offset = 0;
  Data bytes;                 // the new bytes; empty for 1.0's fill
  std::uint8_t fill_value = 0, fill_count = 0;
  Data undo;                  // 3.0 with undo: what stood there
  int count = -1;             // the count byte, when not bytes.size()
};

struct Patch {
  int version = 3;
  int method = -1;  // the encoding method byte; -1: the version's own
  std::string description = "TEST";
  std::uint32_t source_size = 0;            // 2.0
  std::uint8_t image_type = 0, block_check = 0, undo = 0, dummy = 0;  // 3.0
  Data block;                               // 2.0, 3.0 with block_check: 1024 bytes
  std::vector<Record> records;
  bool diz = false;
  std::string diz_text;
  int diz_length_size = -1;                 // -1: 4 for 2.0, 2 for 3.0
  std::int64_t diz_length = -1;             // -1: the text's
};

inline void put_le(Data& out, std::uint64_t v, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_text(Data& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

inline Data write(const Patch& p) {
  Data out;
  put_text(out, "PPF" + std::to_string(p.version) + "0");
  out.push_back(static_cast<std::uint8_t>(p.method >= 0 ? p.method : p.version - 1));
  std::string description = p.description;
  description.resize(50, ' ');
  put_text(out, description);
  if (p.version == 2) put_le(out, p.source_size, 4);
  if (p.version == 3) out.insert(out.end(), {p.image_type, p.block_check, p.undo, p.dummy});
  if (p.version == 2 || (p.version == 3 && p.block_check == 1)) {
    Data block = p.block;
    block.resize(1024, 0);
    out.insert(out.end(), block.begin(), block.end());
  }
  for (const Record& r : p.records) {
    put_le(out, r.offset, p.version == 3 ? 8 : 4);
    if (r.bytes.empty()) {
      out.insert(out.end(), {0, r.fill_value, r.fill_count});
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(r.count >= 0 ? r.count : static_cast<int>(r.bytes.size())));
    out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    out.insert(out.end(), r.undo.begin(), r.undo.end());
  }
  if (p.diz) {
    put_text(out, "@BEGIN_FILE_ID.DIZ");
    put_text(out, p.diz_text);
    put_text(out, "@END_FILE_ID.DIZ");
    const int width = p.diz_length_size >= 0 ? p.diz_length_size : p.version == 2 ? 4 : 2;
    put_le(out, p.diz_length >= 0 ? static_cast<std::uint64_t>(p.diz_length) : p.diz_text.size(), width);
  }
  return out;
}

// The vectors' original: 64 KiB, byte i = i mod 256.
inline Data original_64k() {
  Data d(65536);
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i);
  return d;
}

// The 1024 bytes of `image` from `at`, as a patch made from it holds them.
inline Data block_of(const Data& image, std::size_t at) {
  return Data(image.begin() + static_cast<std::ptrdiff_t>(at), image.begin() + static_cast<std::ptrdiff_t>(at + 1024));
}

// A record writing `bytes` at `offset` of `image`, with the undo bytes taken
// from `image` when `undo`.
inline Record record_on(const Data& image, std::uint64_t offset, const Data& bytes, bool undo) {
  Record r;
  r.offset = offset;
  r.bytes = bytes;
  if (undo) r.undo.assign(image.begin() + static_cast<std::ptrdiff_t>(offset),
                          image.begin() + static_cast<std::ptrdiff_t>(offset + bytes.size()));
  return r;
}

}  // namespace ovp::ppf_test

#endif  // OVP_FORMATS_PPF_TEST_WRITER_H_
