// MD5 and SHA-1 held to md5sum and sha1sum on whole files: a generated file
// of a few MiB always, and every file of the shared corpus when it is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/md5.h"
#include "common/sha1.h"
#include "support.h"

namespace ovp {
namespace {

// The digest that `tool` (md5sum or sha1sum) prints for `path`: its first word.
std::string tool_digest(const std::string& tool, const std::string& path) {
  test::Outcome run = test::run_process(tool, {path}, ".");
  EXPECT_EQ(run.status, 0) << tool << ' ' << path << ": " << run.err;
  return run.out.substr(0, run.out.find(' '));
}

void expect_same_as_tools(const std::string& path) {
  const test::Bytes bytes = test::read_file(path);
  EXPECT_EQ(md5_hex(bytes.data(), bytes.size()), tool_digest("/usr/bin/md5sum", path)) << path;
  EXPECT_EQ(sha1_hex(bytes.data(), bytes.size()), tool_digest("/usr/bin/sha1sum", path)) << path;
}

TEST(Hashes, AgreeWithMd5sumAndSha1sumOnAGeneratedFile) {
  test::TempDir dir;
  const std::string path = dir.path("generated.bin");
  test::write_file(path, test::lcg_bytes((3 << 20) + 37, 11));  // a few MiB, not whole blocks
  expect_same_as_tools(path);
}

TEST(Hashes, AgreeWithMd5sumAndSha1sumOnTheCorpus) {
  const std::filesystem::path corpus = CORPUS_DIR;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.is_regular_file()) expect_same_as_tools(entry.path().string());
  }
}

}  // namespace
}  // namespace ovp
