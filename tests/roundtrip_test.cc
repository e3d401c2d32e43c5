// OVPMAKE then OVPFIX: the original image becomes the modified one, byte for
// byte, in both byte orders.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "programs/ovpmake/scan.h"
#include "tests/support.h"

namespace ovp::test {
namespace {

const std::string kMake = OVPMAKE_PATH;
const std::string kFix = OVPFIX_PATH;

// Makes a patch from `original` to `modified` and applies it to a copy of
// `original`; the copy must end as `modified`.
void round_trip(const Bytes& original, const Bytes& modified) {
  TempDir dir;
  write_file(dir.path("a"), original);
  write_file(dir.path("b"), modified);
  // OVPFIX patches this third copy in place, so "a" stays what OVPMAKE read and the result is read
  // back from "img".
  write_file(dir.path("img"), original);
  Outcome r = run_process(kMake, {"-q", "-1", "a", "-2", "b", "-o", "p"}, dir.root());
  ASSERT_EQ(r.status, 0) << r.out;
  r = run_process(kFix, {"-q", "-1", "img", "-2", "p"}, dir.root());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(read_file(dir.path("img")) == modified);
}

struct Pair {
  const char* what;
  std::function<Bytes(Bytes)> change;  // the modified image made from the original
};

// Each change leaves the first four bytes alone, so both images of a pair keep their signature. A
// new entry should do the same, and must also work on the smallest image used below, 64 bytes.
const Pair kPairs[] = {
    {"identical", [](Bytes b) { return b; }},
    {"scattered bytes", [](Bytes b) {
       for (std::size_t i = 7; i < b.size(); i += 97) b[i] ^= 0x40;
       return b;
     }},
    {"header and identity bytes", [](Bytes b) {
       // This covers the checksum at 0x10 and the cartridge ID and country at 0x3C. There is no
       // check against the size because no image here is shorter than 64 bytes.
       for (std::size_t i = 4; i < 64; ++i) b[i] = static_cast<std::uint8_t>(~b[i]);
       return b;
     }},
    {"runs across window edges", [](Bytes b) {
       // A window is 255 bytes, so the first run covers 252 to 257 and has to be split at 255; the
       // next edge is 255 + 1785 = 2040. A 64-byte image has no edge and comes out unchanged.
       for (std::size_t edge = creator::ScanBlock; edge < b.size(); edge += creator::ScanBlock * 7)
         for (std::size_t i = edge - 3; i < edge + 3 && i < b.size(); ++i) b[i] ^= 1;
       return b;
     }},
    {"every other byte", [](Bytes b) {
       for (std::size_t i = 4; i < b.size(); i += 2) b[i] ^= 0xFF;
       return b;
     }},
    {"every byte but the signature", [](Bytes b) {
       for (std::size_t i = 4; i < b.size(); ++i) b[i] ^= 0x5A;
       return b;
     }},
    {"grown with zeros", [](Bytes b) {
       b.resize(b.size() + 3000, 0);
       return b;
     }},
    {"grown with bytes that are not zero", [](Bytes b) {
       const std::size_t old = b.size();
       b.resize(old + 3001, 0x11);
       // The original counts as zeros past its end, so this one byte is equal and breaks the run
       // of differing bytes in the grown tail.
       b[old + 100] = 0;
       return b;
     }},
    {"shrunk", [](Bytes b) {
       b.resize(b.size() / 3);
       // For 64 bytes the new size is 21 and byte 20 changes, so a record must reach the very end
       // of the shortened image.
       b[b.size() - 1] ^= 2;
       return b;
     }},
    {"shrunk to the signature", [](Bytes b) {
       b.resize(4);
       return b;
     }},
};

TEST(RoundTrip, BothOrders) {
  for (std::size_t size : {std::size_t{64}, std::size_t{40000}, std::size_t{200001}}) {
    const Bytes original = make_image(size, static_cast<std::uint32_t>(size));
    for (const auto& pair : kPairs) {
      SCOPED_TRACE(std::string(pair.what) + ", " + std::to_string(size) + " bytes");
      round_trip(original, pair.change(original));
      // The change is made in big-endian order and both results are swapped afterwards, so the
      // positions in kPairs keep their meaning. With an odd size such as 200001 the last byte has
      // no partner and stays put.
      round_trip(pair_swap(original), pair_swap(pair.change(original)));
    }
  }
}

TEST(RoundTrip, RealImages) {
  const std::filesystem::path corpus = CORPUS_DIR;
  // Only one file is looked for. Once it exists the other five must too, since read_file throws on
  // a missing file.
  if (!std::filesystem::exists(corpus / "gbemu-old.z64")) GTEST_SKIP() << "no corpus beside the project";
  for (const char* name : {"gbemu", "snesemu", "tile"}) {
    SCOPED_TRACE(name);
    const Bytes old_image = read_file((corpus / (std::string(name) + "-old.z64")).string());
    const Bytes new_image = read_file((corpus / (std::string(name) + "-new.z64")).string());
    round_trip(old_image, new_image);
    round_trip(pair_swap(old_image), pair_swap(new_image));
    round_trip(new_image, old_image);
  }
}

}  // namespace
}  // namespace ovp::test
