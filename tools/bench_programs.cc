// The programs' benchmark: makes image pairs of several kinds, times OVPMAKE and OVPFIX
// on them side by side with yardsticks (cmp, a 64 KiB comparator, cp to a new
// file, xdelta3 when installed) and OVPINFO beside OVPFIX, measures this
// machine's floors and the CRC-32 alone, and prints medians, ratios, how far
// each program is from the floor its own work implies, patch sizes and peak
// memory. Optionally a second
// build side by side, time against image size, and memory at 8 MiB and 1 GiB.
// It reports figures; it never fails on a clock.
//
//   ovp_bench_programs BUILD_DIR WORK_DIR [--mib N] [--runs N] [--only PROFILE] [--no-xdelta]
//                      [--compare OTHER_BUILD_DIR] [--scale] [--memory] [--patcher]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tools/bench_data.h"
#include "tools/bench_floors.h"
#include "tools/bench_run.h"

namespace {

using bench::Bytes;
using bench::Timing;

struct Options {
  std::string build, work, other;  // other: a second build to time side by side
  std::size_t mib = 64;
  int runs = 5;
  bool memory = false, scale = false, xdelta = true, patcher = false;
  std::string only;
};

bool have(const char* tool) {
  const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

std::string fixed(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// One profile's figures.
struct Result {
  const bench::Profile* profile = nullptr;
  long long original = 0, modified = 0;  // image sizes
  Timing make, comparator, cmp, fix, cp, xd_encode, xd_decode, other_make, other_fix;
  Timing info, info_holds;  // OVPINFO on the original image and on the modified one, with the patch
  Timing other_info, other_info_holds;  // the other build's OVPINFO on the same two, with this build's patch
  bool exact = false, other_exact = false;
  bench::PatchStats patch, other_patch;
  long long xd_bytes = 0;
};

// A part of a floor: what a program must do, and its time at this machine's rates.
struct Part {
  std::string what;
  double amount;  // bytes or records; a part of none is left out of the text
  double seconds;
};

double total(const std::vector<Part>& parts) {
  double s = 0;
  for (const Part& p : parts) s += p.seconds;
  return s;
}

// Both programs start a process. OVPMAKE reads the modified image and as much
// of the original, compares them, writes the patch to a new file (a temporary
// one, renamed at the end, in a build that does so) and produces each record;
// with the integrity field, it takes the CRC of the patch.
std::vector<Part> make_floor(const Result& r, const bench::Floors& f, bool integrity) {
  const double common = static_cast<double>(std::min(r.original, r.modified));
  const double read = static_cast<double>(r.modified) + common, patch = static_cast<double>(r.patch.bytes);
  const double records = static_cast<double>(r.patch.records);
  std::vector<Part> parts = {{"start", 1, f.start},
                             {"read " + bench::mb(read) + " MB of images", read, read / f.read},
                             {"memcmp " + bench::mb(common) + " MB", common, common / f.memcmp},
                             {"write " + bench::mb(patch) + " MB to a new file", patch, patch / f.new_file},
                             {fixed(records / 1e6, 2) + " M records", records, records * f.chain}};
  if (integrity) parts.push_back({"CRC " + bench::mb(patch) + " MB", patch, patch / f.crc_rate()});
  return parts;
}

// OVPFIX reads the patch (twice in a build that writes the integrity field: a
// first pass that walks the records and checks the CRC, then the pass that
// applies them), reads the image pages that records touch but do not wholly
// cover, writes every touched page in place and those past the image's old
// end as new, and cuts off what a shorter target size drops.
std::vector<Part> fix_floor(const Result& r, const bench::Floors& f, bool integrity) {
  const int passes = integrity ? 2 : 1;
  const double patch = static_cast<double>(r.patch.bytes), records = static_cast<double>(r.patch.records);
  const double read = static_cast<double>(r.patch.pages_to_read * bench::kPageSize);
  const double grown = static_cast<double>(r.patch.pages_grown * bench::kPageSize);
  const double in_place = static_cast<double>(r.patch.pages_written * bench::kPageSize) - grown;
  const std::string times = passes == 2 ? " twice" : "";
  std::vector<Part> parts = {{"start", 1, f.start},
                             {"read " + bench::mb(patch) + " MB of patch" + times, patch, passes * patch / f.read}};
  if (integrity) parts.push_back({"CRC " + bench::mb(patch) + " MB", patch, patch / f.crc_rate()});
  parts.push_back({fixed(records / 1e6, 2) + " M records" + times, records, passes * records * f.chain});
  parts.push_back({"read " + bench::mb(read) + " MB of image pages", read, read / f.read});
  parts.push_back({"pwrite " + bench::mb(in_place) + " MB in place", in_place, in_place / f.pwrite});
  parts.push_back({"write " + bench::mb(grown) + " MB past the old end", grown, grown / f.new_file});
  const double cut = static_cast<double>(std::max(0LL, r.original - r.patch.target_size));
  parts.push_back({"truncate " + bench::mb(cut) + " MB off", cut, cut / f.truncate});
  return parts;
}

std::string describe(const std::vector<Part>& parts) {
  std::string s;
  for (const Part& p : parts) {
    if (p.amount <= 0) continue;
    s += (s.empty() ? "" : " + ") + p.what + " " + bench::ms(p.seconds);
  }
  return s;
}

std::string io_text(const bench::IoCounts& io) {
  return "read " + bench::mb(static_cast<double>(io.read_bytes)) + " MB in " + std::to_string(io.reads) +
         " calls, wrote " + bench::mb(static_cast<double>(io.written_bytes)) + " MB in " +
         std::to_string(io.writes);
}

void print_floors(const std::vector<std::pair<const char*, bench::Floors>>& rows, std::size_t mib) {
  std::printf("\nThis machine's floors (one process, page-aligned buffers, medians over %zu MiB), measured before "
              "and after the runs above; the floors below take the faster of each\n\n", mib);
  std::printf("| when | read() from the page cache | pwrite() in place | write() to a new file + rename | ftruncate() "
              "| memcmp in cache | record chain walk | process start | CRC-32, 64 KiB calls |\n"
              "|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& [when, f] : rows) {
    std::string crc;
    for (const bench::CrcRate& c : f.crc)
      crc += (crc.empty() ? "" : ", ") + std::string(c.path) + " " + fixed(c.bytes_per_second / 1e9, 1) + " GB/s";
    std::printf("| %s | %.1f GB/s | %.1f GB/s | %.1f GB/s | %.1f GB/s | %.1f GB/s | %.2f ns a record | %s ms | %s |\n",
                when, f.read / 1e9, f.pwrite / 1e9, f.new_file / 1e9, f.truncate / 1e9, f.memcmp / 1e9,
                f.chain * 1e9, bench::ms(f.start).c_str(), crc.c_str());
  }
}

// The main table: every program and yardstick on every profile, in rounds.
std::vector<Result> profile_runs(const Options& opt) {
  const bool xdelta = opt.xdelta && have("xdelta3");
  const bool other = !opt.other.empty();
  const std::string& w = opt.work;
  const std::string make = opt.build + "/OVPMAKE", fix = opt.build + "/OVPFIX", compare = opt.build + "/ovp_compare";
  const std::string info = opt.build + "/OVPINFO";
  const std::string o = w + "/orig", m = w + "/mod", p = w + "/patch.ovp", img = w + "/img";
  const std::string cp_out = w + "/cp-out", xd = w + "/patch.xd", xd_out = w + "/xd-out";
  const std::string p_other = w + "/patch-other.ovp", img_other = w + "/img-other";
  auto removing = [](const std::string& f) { return [f] { std::remove(f.c_str()); }; };
  auto copying = [&](const std::string& to) { return [&o, to] { bench::fresh_copy(o, to); }; };

  std::printf("Images of %zu MiB, medians of %d runs taken in interleaved rounds, times in ms%s\n\n", opt.mib,
              opt.runs, xdelta ? "" : " (xdelta3 left out or not installed: its columns are empty)");
  std::printf("| profile | OVPMAKE | comparator | cmp -s | make/comparator | xdelta3 -e | xdelta3 -e/make "
              "| OVPFIX | cp | fix/cp | xdelta3 -d | xdelta3 -d/fix | patch bytes | xdelta3 bytes | peak KiB make/fix/cmp |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  const Bytes original = bench::random_image(opt.mib << 20, 42);
  bench::write_file(o, original);
  std::vector<Result> results;
  for (const bench::Profile& profile : bench::profiles()) {
    if (!opt.only.empty() && opt.only != profile.name) continue;
    const Bytes modified = profile.make(original);
    bench::write_file(m, modified);
    Result r;
    r.profile = &profile;
    r.original = static_cast<long long>(original.size());
    r.modified = static_cast<long long>(modified.size());

    // In each round: the output removed before OVPMAKE runs, a fresh copy of
    // the image for OVPFIX, cp to a file that does not exist yet; OVPINFO
    // reads the original beside OVPFIX's copy of it, then the modified image,
    // which already holds the patch.
    std::vector<bench::Job> jobs = {
        {{make, "-q", "-1", o, "-2", m, "-o", p}, removing(p), opt.runs},
        {{compare, o, m}, {}, opt.runs},
        {{"cmp", "-s", o, m}, {}, opt.runs},
        {{fix, "-q", "-1", img, "-2", p}, copying(img), opt.runs},
        {{"cp", o, cp_out}, removing(cp_out), opt.runs},
        {{info, "-q", "-1", o, "-2", p}, {}, opt.runs},
        {{info, "-q", "-1", m, "-2", p}, {}, opt.runs},
    };
    // The other build's OVPINFO right behind this one's, on the same files,
    // so that both run after the same jobs.
    std::size_t other_info_at = 0, xdelta_at = 0, other_at = 0;
    if (other) {
      other_info_at = jobs.size();
      jobs.push_back({{opt.other + "/OVPINFO", "-q", "-1", o, "-2", p}, {}, opt.runs});
      jobs.push_back({{opt.other + "/OVPINFO", "-q", "-1", m, "-2", p}, {}, opt.runs});
    }
    const int xruns = std::min(opt.runs, 3);  // slow; three runs tell its figure well enough
    if (xdelta) {
      xdelta_at = jobs.size();
      jobs.push_back({{"xdelta3", "-e", "-f", "-s", o, m, xd}, removing(xd), xruns});
      jobs.push_back({{"xdelta3", "-d", "-f", "-s", o, xd, xd_out}, removing(xd_out), xruns});
    }
    if (other) {
      other_at = jobs.size();
      jobs.push_back({{opt.other + "/OVPMAKE", "-q", "-1", o, "-2", m, "-o", p_other}, removing(p_other), opt.runs});
      jobs.push_back({{opt.other + "/OVPFIX", "-q", "-1", img_other, "-2", p_other}, copying(img_other), opt.runs});
    }
    const std::vector<Timing> t = bench::run_rounds(jobs);
    r.make = t[0], r.comparator = t[1], r.cmp = t[2], r.fix = t[3], r.cp = t[4];
    r.info = t[5], r.info_holds = t[6];
    if (xdelta) r.xd_encode = t[xdelta_at], r.xd_decode = t[xdelta_at + 1];
    if (other) {
      r.other_make = t[other_at], r.other_fix = t[other_at + 1];
      r.other_info = t[other_info_at], r.other_info_holds = t[other_info_at + 1];
    }
    r.exact = bench::read_file(img) == modified && r.make.status == 0 && r.fix.status == 0;
    r.patch = bench::patch_stats(bench::read_file(p), r.original);
    if (other) {
      r.other_exact = bench::read_file(img_other) == modified && r.other_make.status == 0 && r.other_fix.status == 0 &&
                      r.other_info.status == r.info.status && r.other_info_holds.status == r.info_holds.status;
      r.other_patch = bench::patch_stats(bench::read_file(p_other), r.original);
    }
    r.xd_bytes = xdelta ? bench::file_size(xd) : 0;

    using bench::ms;
    using bench::ratio;
    std::printf("| %s%s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %lld | %lld | %ld/%ld/%ld |\n",
                profile.name, r.exact ? "" : " (WRONG RESULT)", ms(r.make.seconds).c_str(),
                ms(r.comparator.seconds).c_str(), ms(r.cmp.seconds).c_str(),
                ratio(r.make.seconds, r.comparator.seconds).c_str(), xdelta ? ms(r.xd_encode.seconds).c_str() : "",
                xdelta ? ratio(r.xd_encode.seconds, r.make.seconds).c_str() : "", ms(r.fix.seconds).c_str(),
                ms(r.cp.seconds).c_str(), ratio(r.fix.seconds, r.cp.seconds).c_str(),
                xdelta ? ms(r.xd_decode.seconds).c_str() : "",
                xdelta ? ratio(r.xd_decode.seconds, r.fix.seconds).c_str() : "", r.patch.bytes, r.xd_bytes,
                r.make.peak_kib, r.fix.peak_kib, r.cmp.peak_kib);
    std::fflush(stdout);
    results.push_back(r);
  }
  for (const auto& f : {o, m, p, img, cp_out, xd, xd_out, p_other, img_other}) std::remove(f.c_str());
  return results;
}

void print_floor_lines(const std::vector<Result>& results, const bench::Floors& f) {
  std::printf("\nEach program against the floor of its own work: the bytes it must read and write and the "
              "records it must walk, at the rates above (image pages of 4 KiB). The floor counts what the patch "
              "asks for: with the integrity field, OVPMAKE takes a CRC and OVPFIX reads the patch twice (a first "
              "pass that walks the records and checks the CRC, then the pass that applies them). The next column "
              "is the floor with the integrity field whatever the patch holds. Measured I/O: what the kernel "
              "counted for the run.\n\n");
  std::printf("| profile | program | ms | floor ms | x floor | floor with integrity | x that floor | floor, ms per part "
              "| measured I/O |\n|---|---|---|---|---|---|---|---|---|\n");
  for (const Result& r : results) {
    struct Row {
      const char* program;
      const Timing& t;
      std::vector<Part> (*floor)(const Result&, const bench::Floors&, bool);
    };
    for (const Row& row : {Row{"OVPMAKE", r.make, make_floor}, Row{"OVPFIX", r.fix, fix_floor}}) {
      const std::vector<Part> parts = row.floor(r, f, r.patch.integrity), checked = row.floor(r, f, true);
      std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", r.profile->name, row.program,
                  bench::ms(row.t.seconds).c_str(), bench::ms(total(parts)).c_str(),
                  bench::ratio(row.t.seconds, total(parts)).c_str(), bench::ms(total(checked)).c_str(),
                  bench::ratio(row.t.seconds, total(checked)).c_str(), describe(parts).c_str(),
                  io_text(row.t.io).c_str());
    }
  }
}

// OVPINFO with the patch against OVPFIX applying it to a copy of the
// original: on the original, where OVPINFO says what OVPFIX would do, and on
// the modified image, which already holds the patch, so that every record is
// held against the image's bytes. OVPINFO's exit status on the original is
// OVPFIX's on the copy.
void print_info_lines(const std::vector<Result>& results) {
  std::printf("\nOVPINFO -q with the patch beside OVPFIX on a copy of the original, in the same rounds (ms)\n\n");
  std::printf("| profile | image | OVPINFO | OVPFIX | info/fix | status info/fix | peak KiB info/fix "
              "| OVPINFO measured I/O |\n|---|---|---|---|---|---|---|---|\n");
  for (const Result& r : results) {
    struct Row {
      const char* image;
      const Timing& t;
    };
    for (const Row& row : {Row{"original", r.info}, Row{"modified (holds the patch)", r.info_holds}}) {
      const bool mismatch = &row.t == &r.info && row.t.status != r.fix.status;
      std::printf("| %s | %s | %s | %s | %s | %d/%d%s | %ld/%ld | %s |\n", r.profile->name, row.image,
                  bench::ms(row.t.seconds).c_str(), bench::ms(r.fix.seconds).c_str(),
                  bench::ratio(row.t.seconds, r.fix.seconds).c_str(), row.t.status, r.fix.status,
                  mismatch ? " (DIFFERENT STATUS)" : "", row.t.peak_kib, r.fix.peak_kib, io_text(row.t.io).c_str());
    }
  }
}

void print_crc_lines(const std::vector<Result>& results, const bench::Floors& f) {
  std::printf("\nThe CRC-32 alone over each profile's patch (64 KiB calls; each program takes it once)\n\n");
  std::printf("| profile | patch bytes |");
  for (const bench::CrcRate& c : f.crc) std::printf(" %s ms |", c.path);
  std::printf(" fastest / OVPFIX time | fastest / OVPMAKE time |\n|---|---|");
  for (std::size_t i = 0; i < f.crc.size(); ++i) std::printf("---|");
  std::printf("---|---|\n");
  for (const Result& r : results) {
    const double bytes = static_cast<double>(r.patch.bytes);
    std::printf("| %s | %lld |", r.profile->name, r.patch.bytes);
    for (const bench::CrcRate& c : f.crc) std::printf(" %s |", bench::ms(bytes / c.bytes_per_second).c_str());
    std::printf(" %s | %s |\n", bench::ratio(bytes / f.crc_rate(), r.fix.seconds).c_str(),
                bench::ratio(bytes / f.crc_rate(), r.make.seconds).c_str());
  }
}

void print_other_lines(const std::vector<Result>& results, const std::string& other) {
  std::printf("\nThis build against %s, in the same rounds (each build applies its own patch; "
              "both OVPINFOs read this build's)\n\n", other.c_str());
  std::printf("| profile | OVPMAKE other | OVPMAKE | make/other | OVPFIX other | OVPFIX | fix/other "
              "| OVPINFO other | OVPINFO | info/other | OVPINFO holds other | OVPINFO holds | holds/other "
              "| OVPFIX reads MB other/this | OVPMAKE writes MB other/this | patch bytes other/this |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Result& r : results) {
    using bench::mb;
    using bench::ms;
    std::printf("| %s%s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s/%s | %s/%s | %lld/%lld |\n",
                r.profile->name,
                r.other_exact ? "" : " (WRONG RESULT from the other build)", ms(r.other_make.seconds).c_str(),
                ms(r.make.seconds).c_str(), bench::ratio(r.make.seconds, r.other_make.seconds).c_str(),
                ms(r.other_fix.seconds).c_str(), ms(r.fix.seconds).c_str(),
                bench::ratio(r.fix.seconds, r.other_fix.seconds).c_str(), ms(r.other_info.seconds).c_str(),
                ms(r.info.seconds).c_str(), bench::ratio(r.info.seconds, r.other_info.seconds).c_str(),
                ms(r.other_info_holds.seconds).c_str(), ms(r.info_holds.seconds).c_str(),
                bench::ratio(r.info_holds.seconds, r.other_info_holds.seconds).c_str(),
                mb(static_cast<double>(r.other_fix.io.read_bytes)).c_str(),
                mb(static_cast<double>(r.fix.io.read_bytes)).c_str(),
                mb(static_cast<double>(r.other_make.io.written_bytes)).c_str(),
                mb(static_cast<double>(r.make.io.written_bytes)).c_str(), r.other_patch.bytes, r.patch.bytes);
  }
}

// Time against image size: one or two profiles at 8 MiB to 1 GiB.
void scale_runs(const Options& opt) {
  std::vector<const bench::Profile*> chosen;
  if (!opt.only.empty()) chosen.push_back(bench::find_profile(opt.only));
  else chosen = {bench::find_profile("code"), bench::find_profile("dense")};
  const std::string& w = opt.work;
  const std::string o = w + "/scale-orig", m = w + "/scale-mod", p = w + "/scale.ovp", img = w + "/scale-img";
  const std::string cp_out = w + "/scale-cp";
  const std::string make = opt.build + "/OVPMAKE", fix = opt.build + "/OVPFIX";
  std::printf("\nTime against image size (medians; 3 runs from 256 MiB), ms and ms per MiB\n\n");
  std::printf("| profile | image | OVPMAKE | ms/MiB | OVPFIX | ms/MiB | cp | ms/MiB | peak KiB make/fix |\n"
              "|---|---|---|---|---|---|---|---|---|\n");
  for (const bench::Profile* profile : chosen) {
    if (!profile) continue;
    for (const std::size_t mib : {std::size_t{8}, std::size_t{64}, std::size_t{256}, std::size_t{1024}}) {
      {
        const Bytes original = bench::random_image(mib << 20, 42);
        bench::write_file(o, original);
        bench::write_file(m, profile->make(original));
      }
      const int runs = mib >= 256 ? std::min(opt.runs, 3) : opt.runs;
      const std::vector<Timing> t = bench::run_rounds({
          {{make, "-q", "-1", o, "-2", m, "-o", p}, [&] { std::remove(p.c_str()); }, runs},
          {{fix, "-q", "-1", img, "-2", p}, [&] { bench::fresh_copy(o, img); }, runs},
          {{"cp", o, cp_out}, [&] { std::remove(cp_out.c_str()); }, runs},
      });
      const double n = static_cast<double>(mib);
      std::printf("| %s | %zu MiB | %s | %s | %s | %s | %s | %s | %ld/%ld |\n", profile->name, mib,
                  bench::ms(t[0].seconds).c_str(), fixed(t[0].seconds * 1000 / n, 3).c_str(),
                  bench::ms(t[1].seconds).c_str(), fixed(t[1].seconds * 1000 / n, 3).c_str(),
                  bench::ms(t[2].seconds).c_str(), fixed(t[2].seconds * 1000 / n, 3).c_str(), t[0].peak_kib,
                  t[1].peak_kib);
      std::fflush(stdout);
      for (const auto& f : {o, m, p, img, cp_out}) std::remove(f.c_str());
    }
  }
}

void memory_runs(const Options& opt) {
  std::printf("\nPeak resident memory (KiB), profile 'code', one run each\n\n");
  std::printf("| image | OVPMAKE | OVPFIX | cmp -s | OVPMAKE - cmp | OVPFIX - cmp | within 1 MiB of cmp "
              "| OVPINFO | OVPINFO, image holds the patch | OVPINFO - cmp | OVPINFO within 1 MiB of cmp |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|\n");
  const std::string& w = opt.work;
  const std::string o = w + "/mem-orig", m = w + "/mem-mod", p = w + "/mem.ovp", img = w + "/mem-img";
  for (const std::size_t mib : {std::size_t{8}, std::size_t{1024}}) {
    {
      const Bytes orig = bench::random_image(mib << 20, 42);
      bench::write_file(o, orig);
      bench::write_file(m, bench::find_profile("code")->make(orig));
    }
    const Timing make = bench::run({opt.build + "/OVPMAKE", "-q", "-1", o, "-2", m, "-o", p});
    bench::fresh_copy(o, img);
    const Timing fix = bench::run({opt.build + "/OVPFIX", "-q", "-1", img, "-2", p});
    const Timing cmp = bench::run({"cmp", "-s", o, m});
    const Timing info = bench::run({opt.build + "/OVPINFO", "-q", "-1", o, "-2", p});
    const Timing holds = bench::run({opt.build + "/OVPINFO", "-q", "-1", m, "-2", p});
    const long dm = make.peak_kib - cmp.peak_kib, df = fix.peak_kib - cmp.peak_kib;
    const long di = std::max(info.peak_kib, holds.peak_kib) - cmp.peak_kib;
    std::printf("| %zu MiB | %ld | %ld | %ld | %+ld | %+ld | %s | %ld | %ld | %+ld | %s |\n", mib, make.peak_kib,
                fix.peak_kib, cmp.peak_kib, dm, df, dm <= 1024 && df <= 1024 ? "yes" : "NO", info.peak_kib,
                holds.peak_kib, di, di <= 1024 ? "yes" : "NO");
    for (const auto& f : {o, m, p, img}) std::remove(f.c_str());
  }
}

constexpr const char* kUsage =
    "usage: ovp_bench_programs BUILD_DIR WORK_DIR [--mib N] [--runs N] [--only PROFILE] [--no-xdelta]\n"
    "                          [--compare OTHER_BUILD_DIR] [--scale] [--memory] [--patcher]\n";

}  // namespace

// OVPPATCH beside the yardsticks of its work, on every profile: its apply of
// xdelta3's own patches (-S none and LZMA) against xdelta3 -d and against cp
// of the target to a new file, its apply of its own BPS patch against cp, and
// its make of that BPS patch against xdelta3 -e -9 -S none; medians and peak
// memory, every check on (each window's Adler-32, every CRC-32, the output
// flushed to the disk).
void patcher_runs(const Options& opt) {
  if (!have("xdelta3")) {
    std::printf("\nOVPPATCH: xdelta3 is not installed, its table is left out\n");
    return;
  }
  const std::string& w = opt.work;
  const std::string patcher = opt.build + "/OVPPATCH";
  const std::string o = w + "/orig.z64", m = w + "/mod.z64", xn = w + "/none.xdelta", xl = w + "/lzma.xdelta";
  const std::string bps = w + "/made.bps", out = w + "/out.z64", xd_out = w + "/xd-out", cp_out = w + "/cp-out";
  const std::string xd_made = w + "/made.xdelta", other_out = w + "/other-out.z64";
  // --compare: the other build's OVPPATCH applies the same patches in the same rounds.
  const std::string other = opt.other.empty() ? "" : opt.other + "/OVPPATCH";
  const bool compare = !other.empty() && ::access(other.c_str(), X_OK) == 0;
  if (!other.empty() && !compare) std::printf("\n(%s is missing: OVPPATCH is not compared)\n", other.c_str());
  std::string compared;  // the second table's rows
  auto removing = [](const std::string& f) { return [f] { std::remove(f.c_str()); }; };
  std::printf("\nOVPPATCH beside xdelta3 and cp (images of %zu MiB, medians of %d runs in interleaved rounds, ms; "
              "peak KiB)\n\n", opt.mib, opt.runs);
  std::printf("| profile | apply -S none | xdelta3 -d | apply/xdelta3 | apply LZMA | xdelta3 -d LZMA | apply/xdelta3 "
              "| cp target | apply -S none/cp | cp + sync | apply -S none/(cp + sync) | apply BPS | apply BPS/cp | make BPS | xdelta3 -e -9 -S none "
              "| make/xdelta3 | BPS bytes | xdelta3 bytes | peak KiB apply/xdelta3 -d/make/xdelta3 -e |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  const Bytes original = bench::random_image(opt.mib << 20, 42);
  bench::write_file(o, original);
  for (const bench::Profile& profile : bench::profiles()) {
    if (!opt.only.empty() && opt.only != profile.name) continue;
    const Bytes modified = profile.make(original);
    bench::write_file(m, modified);
    // The patches the applies read, made once outside the clock.
    for (const auto& [secondary, file] : {std::pair<const char*, std::string>{"none", xn}, {"lzma", xl}}) {
      const Timing made = bench::run_direct({"xdelta3", "-e", "-f", "-9", "-S", secondary, "-s", o, m, file});
      if (made.status != 0) std::printf("(xdelta3 -S %s failed)\n", secondary);
    }
    std::remove(bps.c_str());
    bench::run_direct({patcher, "-q", "-c", "-1", o, "-2", m, "-o", bps});
    const int xruns = std::min(opt.runs, 3);
    const std::vector<bench::Job> jobs = {
        // -f: a VCDIFF result shorter than the image (shrink) is kept only when asked for.
        {{patcher, "-q", "-f", "-1", o, "-2", xn, "-o", out}, removing(out), opt.runs},
        {{"xdelta3", "-d", "-f", "-s", o, xn, xd_out}, removing(xd_out), opt.runs},
        {{patcher, "-q", "-f", "-1", o, "-2", xl, "-o", out}, removing(out), opt.runs},
        {{"xdelta3", "-d", "-f", "-s", o, xl, xd_out}, removing(xd_out), opt.runs},
        {{"cp", m, cp_out}, removing(cp_out), opt.runs},
        {{patcher, "-q", "-1", o, "-2", bps, "-o", out}, removing(out), opt.runs},
        {{patcher, "-q", "-c", "-1", o, "-2", m, "-o", bps}, removing(bps), xruns},
        {{"xdelta3", "-e", "-f", "-9", "-S", "none", "-s", o, m, xd_made}, removing(xd_made), xruns},
        // cp with the flush to the disk that OVPPATCH's output takes.
        {{"sh", "-c", "cp \"$0\" \"$1\" && sync \"$1\"", m, cp_out}, removing(cp_out), opt.runs},
    };
    std::vector<bench::Job> all = jobs;
    if (compare) {
      all.push_back({{other, "-q", "-f", "-1", o, "-2", xn, "-o", other_out}, removing(other_out), opt.runs});
      all.push_back({{other, "-q", "-f", "-1", o, "-2", xl, "-o", other_out}, removing(other_out), opt.runs});
      all.push_back({{other, "-q", "-1", o, "-2", bps, "-o", other_out}, removing(other_out), opt.runs});
    }
    const std::vector<Timing> t = bench::run_rounds(all);
    // On identical images every apply has nothing to do (status 2) and writes nothing.
    const bool same = modified == original;
    const bool exact = bench::read_file(xd_out) == modified && t[6].status == 0 &&
                       (same ? t[0].status == 2 && t[2].status == 2 && t[5].status == 2
                             : bench::read_file(out) == modified && t[0].status == 0 && t[2].status == 0 &&
                                   t[5].status == 0);
    using bench::ms;
    using bench::ratio;
    std::printf("| %s%s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %lld | %lld | %ld/%ld/%ld/%ld |\n",
                profile.name, exact ? "" : " (WRONG RESULT)", ms(t[0].seconds).c_str(), ms(t[1].seconds).c_str(),
                ratio(t[0].seconds, t[1].seconds).c_str(), ms(t[2].seconds).c_str(), ms(t[3].seconds).c_str(),
                ratio(t[2].seconds, t[3].seconds).c_str(), ms(t[4].seconds).c_str(),
                ratio(t[0].seconds, t[4].seconds).c_str(), ms(t[8].seconds).c_str(),
                ratio(t[0].seconds, t[8].seconds).c_str(), ms(t[5].seconds).c_str(),
                ratio(t[5].seconds, t[4].seconds).c_str(), ms(t[6].seconds).c_str(), ms(t[7].seconds).c_str(),
                ratio(t[6].seconds, t[7].seconds).c_str(), bench::file_size(bps), bench::file_size(xd_made),
                t[0].peak_kib, t[1].peak_kib, t[6].peak_kib, t[7].peak_kib);
    std::fflush(stdout);
    if (compare) {
      const bool other_exact = same ? t[9].status == 2 && t[10].status == 2 && t[11].status == 2
                                    : bench::read_file(other_out) == modified && t[9].status == 0 &&
                                          t[10].status == 0 && t[11].status == 0;
      char row[512];
      std::snprintf(row, sizeof row, "| %s%s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", profile.name,
                    other_exact ? "" : " (OTHER BUILD: WRONG RESULT)", ms(t[9].seconds).c_str(),
                    ms(t[0].seconds).c_str(), ratio(t[0].seconds, t[9].seconds).c_str(), ms(t[10].seconds).c_str(),
                    ms(t[2].seconds).c_str(), ratio(t[2].seconds, t[10].seconds).c_str(), ms(t[11].seconds).c_str(),
                    ms(t[5].seconds).c_str(), ratio(t[5].seconds, t[11].seconds).c_str());
      compared += row;
    }
  }
  if (compare) {
    std::printf("\nOVPPATCH against %s, the same patches in the same rounds (ms; ratios this build over that)\n\n",
                opt.other.c_str());
    std::printf("| profile | apply -S none, other | this | this/other | apply LZMA, other | this | this/other "
                "| apply BPS, other | this | this/other |\n|---|---|---|---|---|---|---|---|---|---|\n%s",
                compared.c_str());
  }
}

int main(int argc, char** argv) {
  if (argc > 2 && !std::strcmp(argv[1], "--spawn")) return bench::spawn_mode(argv + 2);
  bench::set_runner(argv[0]);
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Options opt;
  opt.build = argv[1];
  opt.work = argv[2];
  for (int i = 3; i < argc; ++i) {
    const bool value = i + 1 < argc;
    if (!std::strcmp(argv[i], "--mib") && value) opt.mib = std::strtoul(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--runs") && value) opt.runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--only") && value) opt.only = argv[++i];
    else if (!std::strcmp(argv[i], "--compare") && value) opt.other = argv[++i];
    else if (!std::strcmp(argv[i], "--memory")) opt.memory = true;
    else if (!std::strcmp(argv[i], "--scale")) opt.scale = true;
    else if (!std::strcmp(argv[i], "--no-xdelta")) opt.xdelta = false;
    else if (!std::strcmp(argv[i], "--patcher")) opt.patcher = true;
    else {
      std::fprintf(stderr, "ovp_bench_programs: unknown option %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (!opt.only.empty() && !bench::find_profile(opt.only)) {
    std::fprintf(stderr, "ovp_bench_programs: no profile %s\n", opt.only.c_str());
    return 2;
  }
  ::mkdir(opt.work.c_str(), 0755);

  // The floors, before and after the runs, on a file just written (so in the page cache).
  auto floors_now = [&opt] {
    const std::string floor_file = opt.work + "/floor-read";
    bench::write_file(floor_file, bench::random_image(opt.mib << 20, 7));
    const bench::Floors f = bench::measure_floors(opt.work, floor_file, opt.mib << 20);
    std::remove(floor_file.c_str());
    return f;
  };
  const bench::Floors before = floors_now();
  const std::vector<Result> results = profile_runs(opt);
  const bench::Floors after = floors_now();
  const bench::Floors floors = bench::faster_of(before, after);
  print_floors({{"before", before}, {"after", after}}, opt.mib);
  print_floor_lines(results, floors);
  print_crc_lines(results, floors);
  print_info_lines(results);
  if (!opt.other.empty()) print_other_lines(results, opt.other);
  if (opt.scale) scale_runs(opt);
  if (opt.memory) memory_runs(opt);
  if (opt.patcher) patcher_runs(opt);
  return 0;
}
