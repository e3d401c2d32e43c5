// Fuzz target: OVPFIX on an image and a patch made from the input, held
// against the reference model: the same status, the same output, the same
// image bytes.
//
// Input: a flags byte, two bytes of image length, the image, then the patch.
// Flags: 1 force, 2 quiet, 4 build a valid front for the image (most inputs,
// so that the records are reached), 8 the image in PairSwapped order, 16 alter
// one byte of that front, 32 seal the patch with its CRC as OVPMAKE does, 64
// then change one byte of it, 128 end the run at its nth write (1 + the top
// four bits of the second length byte) as a full disk would, and run the
// same command again: the run that finishes it must give the model's result.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "programs/ovpfix/applier.h"
#include "common/platform.h"
#include "formats/ovp/reader.h"
#include "fuzz/harness.h"
#include "tests/model.h"

namespace {

using ovp::fuzz::Bytes;

// Images and patches stay small, and so must what a patch can make of them.
constexpr std::int64_t kSizeLimit = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t flags = data[0];
  const bool force = flags & 1, quiet = flags & 2;
  const std::size_t image_size = std::min<std::size_t>(data[1] | (data[2] & 0x0F) << 8, size - 3);
  Bytes image(data + 3, data + 3 + image_size);
  Bytes patch(data + 3 + image_size, data + size);

  if (flags & 4) {
    // A front that fits the image, a TargetSize near its size, then the records.
    if (image.size() < 64) image.resize(64, 0);
    const std::uint8_t be[] = {0x80, 0x37, 0x12, 0x40}, ps[] = {0x37, 0x80, 0x40, 0x12};
    std::memcpy(image.data(), flags & 8 ? ps : be, 4);
    const std::uint8_t grow = patch.empty() ? 0 : patch[0];
    const auto target = static_cast<std::int32_t>(image.size()) + (static_cast<std::int8_t>(grow) * 9);
    Bytes front = ovp::test::make_front(ovp::test::front_for(image, target));
    if ((flags & 16) && patch.size() >= 3) front[patch[1] % front.size()] = patch[2];
    front.insert(front.end(), patch.begin() + std::min<std::size_t>(patch.size(), 3), patch.end());
    patch.swap(front);
  }
  if ((flags & 32) && patch.size() >= ovp::kFixedPartSize) {
    patch = ovp::model::with_integrity(patch);
    if ((flags & 64) && size >= 5) patch[(data[3] | data[4] << 8) % patch.size()] ^= data[size - 1] | 1;
  }
  if (!ovp::model::stays_below(patch, kSizeLimit)) return 0;

  // The format's reader, in memory, against the model's walk: the same
  // records at the same offsets, and the same end, clean or cut.
  if (patch.size() >= ovp::kFixedPartSize) {
    ovp::PatchReader reader;
    reader.open(patch.data(), patch.size());
    reader.take(reader.position() + ovp::kFixedPartSize);
    std::size_t p = ovp::kFixedPartSize;
    const ovp::RecordsEnding ending = ovp::for_each_record(reader, [&](const ovp::DecodedRecord& r, std::int64_t at) {
      const ovp::model::Record m = ovp::model::record_at(patch.data() + p, patch.size() - p);
      if (m.kind != ovp::model::Record::Whole || at != static_cast<std::int64_t>(p) || r.size != m.size) std::abort();
      p += m.size;
    });
    const ovp::model::Record last = ovp::model::record_at(patch.data() + p, patch.size() - p);
    const bool cut = last.kind == ovp::model::Record::Cut;
    if (last.kind == ovp::model::Record::Whole || ending.at != static_cast<std::int64_t>(p) ||
        (ending.how == ovp::RecordsEnd::Cut) != cut || ending.left != patch.size() - p)
      std::abort();
  }

  const std::string& dir = ovp::fuzz::scratch();
  ovp::test::write_file(dir + "/img", image);
  ovp::test::write_file(dir + "/patch", patch);
  std::vector<std::string> args = {"OVPFIX"};
  if (force) args.push_back("-f");
  if (quiet) args.push_back("-q");
  args.insert(args.end(), {"-1", dir + "/img", "-2", dir + "/patch"});

  const ovp::model::FixOutcome want = ovp::model::apply(image, patch, force, quiet);
  ovp::inject_fault(ovp::Fault::Write, flags & 128 ? 1 + (data[2] >> 4) : 0);
  ovp::test::Outcome r = ovp::test::run_in_process(ovp::applier::run, args);
  ovp::inject_fault(ovp::Fault::Write, 0);
  // Ended by the failed write, the same command again. The identity that it
  // checks must stand in a whole cartridge header, before the run and after
  // the size adjustment: a patch that cuts the image into its header changes
  // that identity before any record (the limit of resuming, docs/design.md).
  const std::string write_failed = "Write Failed\n";
  if ((flags & 128) && want.status == 0 && r.status == 1 && r.out.size() >= write_failed.size() &&
      r.out.compare(r.out.size() - write_failed.size(), write_failed.size(), write_failed) == 0) {
    if (image.size() < ovp::kCartridgeHeaderSize ||
        ovp::get_le32(&patch[ovp::kTargetSizeOffset]) < static_cast<std::int32_t>(ovp::kCartridgeHeaderSize))
      return 0;
    r = ovp::test::run_in_process(ovp::applier::run, args);
  }

  const std::string banner = quiet ? "" : ovp::test::banner("OVPFIX");
  if (r.status != want.status || r.out != banner + want.out || ovp::test::read_file(dir + "/img") != want.image)
    std::abort();
  return 0;
}
