// Fuzz target: OVPFIX on an image and a patch made from the input, held
// against the reference model: the same status, the same output, the same
// image bytes.
//
// Input: as fuzz/harness.h splits it; flag 128 ends the run at its nth write
// as a full disk would, and runs the same command again: the run that
// finishes it must give the model's result.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "programs/ovpfix/applier.h"
#include "common/platform.h"
#include "formats/ovp/reader.h"
#include "fuzz/harness.h"
#include "tests/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ovp::fuzz::Pair pair;
  if (!ovp::fuzz::split_input(data, size, pair)) return 0;
  const std::uint8_t flags = pair.flags;
  const bool force = pair.force, quiet = pair.quiet;
  const ovp::fuzz::Bytes& image = pair.image;
  const ovp::fuzz::Bytes& patch = pair.patch;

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
