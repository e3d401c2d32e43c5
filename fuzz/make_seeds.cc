// Writes the fuzz targets' seed inputs: images and patches of the kinds the
// tests build, in each target's input layout.
//
//   make_seeds APPLIER_DIR ROUNDTRIP_DIR
#include <cstdio>
#include <string>

#include "tests/support.h"

namespace {

using ovp::test::Bytes;

void write_seed(const std::string& dir, const std::string& name, const Bytes& bytes) {
  ovp::test::write_file(dir + "/" + name, bytes);
}

// Applier layout: flags, image length (12 bits), image, patch.
Bytes applier_input(std::uint8_t flags, const Bytes& image, const Bytes& patch) {
  Bytes in = {flags, static_cast<std::uint8_t>(image.size()), static_cast<std::uint8_t>(image.size() >> 8)};
  in.insert(in.end(), image.begin(), image.end());
  in.insert(in.end(), patch.begin(), patch.end());
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds APPLIER_DIR ROUNDTRIP_DIR\n");
    return 2;
  }
  const std::string applier = argv[1], roundtrip = argv[2];
  const Bytes image = ovp::test::make_image(300, 4);

  // Records after a built front (flag 4): data, fills, overlaps, past the end.
  Bytes records = {0, 0, 0};  // growth 0, no front change
  ovp::test::add_data_record(records, 100, {1, 2, 3});
  ovp::test::add_fill_record(records, 200, 0xAA, 20);
  ovp::test::add_fill_record(records, 400, 0xBB, 0);
  ovp::test::add_data_record(records, 290, Bytes(30, 7));
  ovp::test::add_data_record(records, 101, {9});
  write_seed(applier, "records", applier_input(4, image, records));
  write_seed(applier, "records-swapped-forced", applier_input(4 | 8 | 1, image, records));
  Bytes grown = records;
  grown[0] = 40;
  write_seed(applier, "grown-quiet", applier_input(4 | 2, image, grown));
  Bytes altered = records;
  altered[1] = 60, altered[2] = 'J';  // the country code
  write_seed(applier, "wrong-country", applier_input(4 | 16 | 1, image, altered));
  Bytes stray = records;
  stray.insert(stray.end(), {1, 2});
  write_seed(applier, "stray-bytes", applier_input(4, image, stray));
  // Sealed with the CRC (flag 32), then once with a byte changed after it (64).
  write_seed(applier, "sealed", applier_input(4 | 32, image, records));
  write_seed(applier, "sealed-changed", applier_input(4 | 32 | 64, image, records));
  // Records over the cartridge header and in a second block too, the run
  // ended (flag 128) at each of its three writes, then run again: the first
  // block's when the records move on, the second's and the header's as the
  // image is closed. The write's count is in the top bits of the second
  // length byte.
  Bytes over_header = records;
  ovp::test::add_data_record(over_header, 0x3C, {'Z', 'Q'});
  ovp::test::add_fill_record(over_header, 0x10, 0x5A, 8);
  ovp::test::add_data_record(over_header, 70000, {1, 2, 3});
  for (const int nth : {1, 2, 3}) {
    Bytes in = applier_input(4 | 128, image, over_header);
    in[2] = static_cast<std::uint8_t>(in[2] | (nth - 1) << 4);
    write_seed(applier, "interrupted-at-write-" + std::to_string(nth), in);
  }

  // Whole patches as they stand (no flag 4): a valid one, cut inside its front.
  Bytes patch = ovp::test::make_front(ovp::test::front_for(image, 300));
  ovp::test::add_data_record(patch, 5, {5, 5});
  write_seed(applier, "raw-patch", applier_input(0, image, patch));
  write_seed(applier, "raw-cut-front", applier_input(0, image, Bytes(patch.begin(), patch.begin() + 60)));
  write_seed(applier, "raw-not-a-patch", applier_input(2, image, image));

  // Round trip layout: flags, original length (16 bits), original, size change, edits.
  auto roundtrip_input = [](std::uint8_t flags, const Bytes& original, std::int8_t change, const Bytes& edits) {
    Bytes in = {flags, static_cast<std::uint8_t>(original.size()), static_cast<std::uint8_t>(original.size() >> 8)};
    in.insert(in.end(), original.begin(), original.end());
    in.push_back(static_cast<std::uint8_t>(change));
    in.insert(in.end(), edits.begin(), edits.end());
    return in;
  };
  const Bytes original = ovp::test::make_image(1000, 6);
  write_seed(roundtrip, "edits", roundtrip_input(0, original, 0, {254, 0, 1, 255, 0, 2, 100, 0, 3}));
  write_seed(roundtrip, "grow-swapped", roundtrip_input(1 | 2, original, 50, {10, 0, 0}));
  write_seed(roundtrip, "shrink-mixed", roundtrip_input(2, original, -40, {}));
  write_seed(roundtrip, "tiny", roundtrip_input(0, Bytes(6, 1), 3, {5, 0, 9}));
  return 0;
}
