/*
 * Builds the inputs the tests use and catches what an entry point prints. Image bytes come from
 * seeded generators, so the same seed repeats a case. front_for reads the identity fields back out
 * of an image, make_front encodes them, and the record helpers append to the bytes they are given,
 * so a patch is put together front first, then records. run_in_process points the standard streams
 * at temporary files while the entry point runs, and puts them back afterwards.
 */
#include "tests/support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#if defined(_WIN32)
#include <io.h>  // dup, dup2, close
#else
#include <unistd.h>
#endif

#include "formats/ovp/records.h"

namespace ovp::test {

TempDir::TempDir() {
  static unsigned serial = 0;
  const auto stamp = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("ovp-test-" + std::to_string(stamp) + "-" + std::to_string(++serial));
    // create_directory returns false when the folder is already there, so a taken name leads to
    // the next serial.
    if (std::filesystem::create_directory(dir)) {
      dir_ = dir.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder");
}

TempDir::~TempDir() {
  // With an error_code remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
  // at() throws std::out_of_range for a position past the end, so a wrong offset in a test does
  // not go unnoticed.
  bytes.at(at) = value;
  return bytes;
}

Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes lcg_bytes(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t x = seed;
  // lcg_step changes x in place. From seed 1 the first x is 0x41C67EA6, so the first byte is 0x41.
  for (auto& b : bytes) b = static_cast<std::uint8_t>(lcg_step(x) >> 24);
  return bytes;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  std::error_code ignored;
  // symlink_status does not follow links, so a link whose target is gone still counts as there.
  return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
}

Bytes make_image(std::size_t size, std::uint32_t seed) {
  Bytes image(size);
  std::uint32_t x = seed * 2654435761u + 12345u;
  // Bits 16 to 23 are taken because the low bits of a generator modulo a power of two repeat after
  // few steps.
  for (auto& b : image) b = static_cast<std::uint8_t>(lcg_step(x) >> 16);
  const std::uint8_t signature[] = {0x80, 0x37, 0x12, 0x40};
  std::memcpy(image.data(), signature, std::min<std::size_t>(4, size));
  // Identity fields: checksum 11 22 33 44 55 66 77 88, cartridge ID "AB", country 'E'.
  const std::uint8_t checksum[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  // The second condition lets a small image take only the part that fits: at size 0x14 just the
  // first four checksum bytes are written.
  for (std::size_t i = 0; i < 8 && 0x10 + i < size; ++i) image[0x10 + i] = checksum[i];
  const std::uint8_t tail[] = {'A', 'B', 'E', 0x00};
  for (std::size_t i = 0; i < 4 && 0x3C + i < size; ++i) image[0x3C + i] = tail[i];
  return image;
}

Bytes pair_swap(Bytes bytes) {
  // Testing i + 1 rather than size() - 1 keeps an empty input from wrapping round. The signature
  // 80 37 12 40 becomes 37 80 40 12, the start front_for looks for.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

Bytes word_swap(Bytes bytes) {
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
    std::swap(bytes[i], bytes[i + 3]);
    std::swap(bytes[i + 1], bytes[i + 2]);
  }
  return bytes;
}

Bytes make_front(const Front& front) {
  Bytes out(kFixedPartSize);
  encode_patch_header(front.description, out.data());
  ImageBlock block;
  block.image_format = front.image_format;
  block.identity = front.identity;
  // The three parts lie end to end: patch header, image block, then the target size as a
  // little-endian 32-bit number.
  encode_image_block(block, out.data() + kPatchHeaderSize);
  put_le32(out.data() + kPatchHeaderSize + kImageBlockSize, front.target_size);
  return out;
}

Front front_for(const Bytes& image, std::int32_t target_size) {
  const bool swapped = image.size() >= 4 && image[0] == 0x37 && image[1] == 0x80;
  // The offsets below hold for BigEndian order, so a swapped image is turned back first. The image
  // must have at least 0x3F bytes, as the country code is read at 0x3E.
  const Bytes be = swapped ? pair_swap(image) : image;
  Front front;
  front.image_format = swapped ? kFormatPairSwapped : kFormatBigEndian;
  std::memcpy(front.identity.cartridge_id, &be[0x3C], 2);
  front.identity.country_code = be[0x3E];
  std::memcpy(front.identity.checksum, &be[0x10], 8);
  front.target_size = target_size;
  return front;
}

void add_data_record(Bytes& patch, std::int32_t offset, const Bytes& data) {
  std::uint8_t record[kMaxRecordSize];
  // The length goes into one byte, so data may hold at most 255 bytes.
  const DataRecord r{offset, static_cast<std::uint8_t>(data.size()), data.data()};
  patch.insert(patch.end(), record, record + encode_data_record(r, record));
}

void add_fill_record(Bytes& patch, std::int32_t offset, std::uint8_t fill, std::uint8_t repeat) {
  std::uint8_t record[kFillRecordSize];
  patch.insert(patch.end(), record, record + encode_fill_record(FillRecord{offset, fill, repeat}, record));
}

namespace {

// One of the standard streams sent to a file of its own until the object goes;
// text() gives what was written to it so far. The file is made once per
// stream and emptied for each run, so that runs in a fuzz loop stay cheap.
class Caught {
 public:
  explicit Caught(std::FILE* stream) : stream_(stream), file_(file_for(stream)) {
    // Text buffered before the redirection must reach the old destination, not the file.
    std::fflush(stream_);
    if (!empty_file(file_)) throw std::runtime_error("cannot empty the file for a standard stream");
    std::rewind(file_);
    // The duplicate keeps the old destination open, since dup2 closes what the stream's descriptor
    // stood for. Afterwards file_ and the stream share one file position, which is why the file is
    // rewound first.
    saved_ = dup(fileno(stream_));
    if (saved_ < 0 || dup2(fileno(file_), fileno(stream_)) < 0) throw std::runtime_error("cannot redirect a stream");
  }
  ~Caught() {
    // Flushing comes before the descriptor is put back, or caught text still in the buffer would
    // go to the real stream.
    std::fflush(stream_);
    dup2(saved_, fileno(stream_));
    close(saved_);
  }
  Caught(const Caught&) = delete;
  Caught& operator=(const Caught&) = delete;

  std::string text() {
    std::fflush(stream_);
    std::string out;
    // This moves the position the stream writes at too. Reading on to the end of the file brings
    // it back there, so later output is appended.
    std::rewind(file_);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  static bool empty_file(std::FILE* file) {
#if defined(_WIN32)
    return _chsize(_fileno(file), 0) == 0;
#else
    return ftruncate(fileno(file), 0) == 0;
#endif
  }
  static std::FILE* file_for(std::FILE* stream) {
    // Both files are made on the first call and shared by later objects, so only one Caught per
    // stream may live at a time: a second would empty the first one's file.
    static std::FILE* const out = std::tmpfile();
    static std::FILE* const err = std::tmpfile();
    std::FILE* const file = stream == stdout ? out : err;
    if (file == nullptr) throw std::runtime_error("cannot make a file for a standard stream");
    return file;
  }

  std::FILE* stream_;
  std::FILE* file_;
  int saved_ = -1;
};

}  // namespace

Outcome run_in_process(int (*entry)(int, char* const*), std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which is this function's own copy and must not
  // change until entry returns. The closing null is not counted in argc.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Caught out(stdout), err(stderr);
  Outcome r;
  r.status = entry(static_cast<int>(args.size()), argv.data());
  r.out = out.text();
  r.err = err.text();
  return r;
}

std::string json_value(const std::string& json, const std::string& key) {
  const std::string tag = "\"" + key + "\": ";
  const std::size_t at = json.find(tag);
  if (at == std::string::npos) return "<none>";
  const std::size_t from = at + tag.size();
  // This is a text search, not a parser: the value runs to the end of its line, or of the text if
  // no newline follows. The line "size": 8, gives 8.
  std::string value = json.substr(from, json.find('\n', from) - from);
  if (!value.empty() && value.back() == ',') value.pop_back();
  return value;
}

std::string xdelta3_path() {
  // The search runs once per process, so a later change of PATH is not seen.
  static const std::string found = [] {
#if defined(_WIN32)
    const char separator = ';';
    const char* const name = "/xdelta3.exe";
#else
    const char separator = ':';
    const char* const name = "/xdelta3";
#endif
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "";
    for (std::size_t start = 0; start <= dirs.size();) {
      std::size_t end = dirs.find(separator, start);
      if (end == std::string::npos) end = dirs.size();
      const std::string candidate = dirs.substr(start, end - start) + name;
      // An empty PATH entry has end equal to start and is passed over, so "/xdelta3" in the root
      // folder is not tried for it.
      if (end > start && file_exists(candidate)) return candidate;
      start = end + 1;
    }
    return std::string();
  }();
  return found;
}

std::string xdelta3_missing() {
  return xdelta3_path().empty() ? "xdelta3 is not on PATH (Debian package xdelta3, which .ci/run installs)" : "";
}

bool xdelta3_required() {
  const char* need = std::getenv("OVP_NEED_XDELTA3");
  // Unset, empty and "0" mean no; any other value, even "no", means yes.
  return need && *need && std::string(need) != "0";
}

std::string banner(const std::string& program) {
  if (program == "OVPMAKE")
    return "\nOVPMAKE v0.1 (BETA) Build 980709\nMakes patches for Nintendo 64 cartridge images\n\n";
  if (program == "OVPINFO")
    return "\nOVPINFO v0.1 (BETA) Build 980709\nTells whether a patch fits a Nintendo 64 cartridge image, and why\n\n";
  return "\nOVPFIX v0.1 (BETA) Build 980709\nApplies patches to Nintendo 64 cartridge images\n\n";
}

Bytes test_front(const Bytes& image, const std::function<void(Front&)>& edit) {
  Front f = front_for(image, static_cast<std::int32_t>(image.size()));
  f.description = "Test";
  // The edit comes last, so it can override the size and description set above before they are
  // encoded.
  if (edit) edit(f);
  return make_front(f);
}

Bytes two_record_patch(const Bytes& image) {
  Bytes p = test_front(image);
  add_data_record(p, 100, {1, 2, 3});
  add_fill_record(p, 500, 'Z', 10);
  return p;
}

Bytes two_records_applied(Bytes image) {
  // These writes mirror the records of two_record_patch and must change with them. The image needs
  // at least 510 bytes, as the fill covers 500 to 509.
  image[100] = 1, image[101] = 2, image[102] = 3;
  for (int i = 500; i < 510; ++i) image[i] = 'Z';
  return image;
}

}  // namespace ovp::test
