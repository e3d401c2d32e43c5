// Fuzz target: OVPMAKE, then OVPFIX, on an original and a modified image made
// from the input. The patch must turn the original into the modified image
// byte for byte, its records must rise, each inside one 255-byte window, and
// they must be the records of the reference model.
//
// Input: a flags byte, two bytes of original length, the original, then edits:
// a size change and (position, value) pairs applied to a copy of the original.
// Flags: 1 the original PairSwapped, 2 the modified image PairSwapped.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "programs/ovpfix/applier.h"
#include "programs/ovpmake/creator.h"
#include "programs/ovpmake/scan.h"
#include "formats/ovp/reader.h"
#include "formats/ovp/records.h"
#include "fuzz/harness.h"
#include "tests/model.h"
#include "tests/support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ovp::fuzz::Bytes;
  if (size < 4) return 0;
  const std::uint8_t flags = data[0];
  const std::size_t original_size = std::min<std::size_t>(data[1] | data[2] << 8, size - 3);
  Bytes original(data + 3, data + 3 + original_size);
  const std::uint8_t* edits = data + 3 + original_size;
  const std::size_t edit_count = size - 3 - original_size;

  // The modified image: the original, resized, with bytes set.
  Bytes modified = original;
  if (edit_count > 0) {
    const long change = static_cast<std::int8_t>(edits[0]) * 13L;
    modified.resize(static_cast<std::size_t>(std::max(0L, static_cast<long>(modified.size()) + change)), 0);
  }
  for (std::size_t e = 1; e + 2 < edit_count; e += 3) {
    if (modified.empty()) break;
    modified[(edits[e] | edits[e + 1] << 8) % modified.size()] = edits[e + 2];
  }
  // Both need a signature; a file of fewer than four bytes is no image.
  const std::uint8_t be[] = {0x80, 0x37, 0x12, 0x40}, ps[] = {0x37, 0x80, 0x40, 0x12};
  for (Bytes* b : {&original, &modified}) {
    if (b->size() < 4) b->resize(4, 0);
    std::memcpy(b->data(), (b == &original ? flags & 1 : flags & 2) ? ps : be, 4);
  }

  const std::string& dir = ovp::fuzz::scratch();
  ovp::test::write_file(dir + "/a", original);
  ovp::test::write_file(dir + "/b", modified);
  const ovp::test::Outcome made = ovp::test::run_in_process(
      ovp::creator::run, {"OVPMAKE", "-q", "-1", dir + "/a", "-2", dir + "/b", "-o", dir + "/p"});
  if (made.status != 0 || !made.out.empty() || !made.err.empty()) std::abort();

  // The records: rising, each within one window, exactly the model's.
  const Bytes patch = ovp::test::read_file(dir + "/p");
  if (patch.size() < ovp::kFixedPartSize ||
      ovp::get_le32(&patch[ovp::kFixedPartSize - ovp::kTargetSizeSize]) != static_cast<std::int32_t>(modified.size()))
    std::abort();
  // Read by the format's own reader: every record whole, data records alone.
  std::int64_t last = -1;
  ovp::PatchReader reader;
  reader.open(patch.data(), patch.size());
  reader.take(reader.position() + ovp::kFixedPartSize);
  const ovp::RecordsEnding ending = ovp::for_each_record(reader, [&](const ovp::DecodedRecord& r, std::int64_t) {
    if (r.kind != ovp::RecordKind::Data) std::abort();
    const std::int64_t offset = r.data.offset;
    if (offset <= last || offset / ovp::creator::ScanBlock != (offset + r.data.length - 1) / ovp::creator::ScanBlock)
      std::abort();
    last = offset;
  });
  if (ending.how != ovp::RecordsEnd::Clean || ending.left != 0) std::abort();
  if (Bytes(patch.begin() + ovp::kFixedPartSize, patch.end()) != ovp::model::scan_records(original, modified))
    std::abort();

  // Applied to the original, it gives the modified image. An original too
  // short for a cartridge header has no identity to check: its patch is
  // refused, and the image left as it is.
  ovp::test::write_file(dir + "/img", original);
  const ovp::test::Outcome fixed =
      ovp::test::run_in_process(ovp::applier::run, {"OVPFIX", "-q", "-1", dir + "/img", "-2", dir + "/p"});
  const bool has_header = original.size() > (flags & 1 ? 0x3Fu : 0x3Eu);  // up to the country code
  if (fixed.status != (has_header ? 0 : 1) || (has_header && !fixed.out.empty()) ||
      ovp::test::read_file(dir + "/img") != (has_header ? modified : original))
    std::abort();
  return 0;
}
