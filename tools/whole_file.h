// Whole files in and out of memory, for the tools beside the programs (the
// benchmarks and the sample makers). Each tool says its own words when one
// of these fails.
#ifndef OVP_TOOLS_WHOLE_FILE_H_
#define OVP_TOOLS_WHOLE_FILE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tools {

// Every byte of the file at `path` appended to `bytes`; false when it cannot
// be opened or read.
inline bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::uint8_t chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// The file's bytes, or none when it cannot be read.
inline std::vector<std::uint8_t> whole_file(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (!read_whole_file(path, bytes)) bytes.clear();
  return bytes;
}

// `bytes` as the whole file at `path`; false when it is not all written.
inline bool write_whole_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace tools

#endif  // OVP_TOOLS_WHOLE_FILE_H_
