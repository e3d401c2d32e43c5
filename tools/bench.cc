// The benchmark: makes image pairs of several kinds, times OVPMAKE and OVPFIX
// on them side by side with yardsticks (cmp, a 64 KiB comparator, cp, xdelta3
// when installed), and prints medians, ratios, patch sizes and peak memory.
// It reports figures; it never fails on a clock.
//
//   bench BUILD_DIR WORK_DIR [--mib N] [--runs N] [--memory] [--only PROFILE] [--no-xdelta]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Builds a fixed original image, derives a modified one from it per profile and prints one table
// row for each profile that is timed. A command to be timed passes from median() to run(), which
// starts this same program again in its runner mode; the runner forks the command and sends a
// one-line reading back through a pipe. The steps share files in the work directory, so their
// order matters: the patch must be made before it can be applied, and the image is copied afresh
// before each apply. self_path must be set before the first run().
extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A xorshift generator with fixed seeds, so that repeated benchmarks work on the same bytes. The
// seed must not be zero: shifts and xors of zero give zero for ever.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // Gives 0 to n - 1; n must not be zero.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// Fills whole 8-byte words first, then the tail byte by byte. The size must be at least 4, because
// the first four bytes are then overwritten with a fixed signature. The profiles that alter bytes
// in place start at offset 4 or later and so keep it.
Bytes random_image(std::size_t size, std::uint64_t seed) {
  Bytes b(size);
  Rng r{seed};
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t v = r.next();
    std::memcpy(&b[i], &v, 8);
  }
  for (; i < size; ++i) b[i] = static_cast<std::uint8_t>(r.next());
  const std::uint8_t sig[] = {0x80, 0x37, 0x12, 0x40};
  std::memcpy(b.data(), sig, 4);
  return b;
}

// A byte other than `b`.
std::uint8_t other(std::uint8_t b, Rng& r) { return static_cast<std::uint8_t>(b ^ (1 + r.below(255))); }

struct Profile {
  const char* name;
  std::function<Bytes(const Bytes&)> make;
};

// The order counts: memory_run() picks the 'code' profile by its index, 2.
std::vector<Profile> profiles() {
  return {
      {"identical", [](const Bytes& o) { return o; }},
      {"translation", [](const Bytes& o) {  // rewritten regions of 1 to 64 KiB, about 5 %
         Bytes m = o;
         Rng r{11};
         const std::size_t target = o.size() / 20;
         std::size_t changed = 0;
         while (changed < target) {
           // Lengths run from 1024 to 32767, and the start is drawn so that the region ends inside
           // the image. Regions may overlap, and an overlap is counted twice in `changed`.
           const std::size_t len = 1024 + r.below(31 * 1024);
           const std::size_t at = 64 + r.below(o.size() - len - 64);
           // The new byte is taken from the original, not from `m`: where regions overlap, a
           // second change of the changed byte could bring the original value back.
           for (std::size_t i = at; i < at + len; ++i) m[i] = other(o[i], r);
           changed += len;
         }
         return m;
       }},
      {"code", [](const Bytes& o) {  // runs of 1 to 16 differing bytes, gaps of 1 to 40
         Bytes m = o;
         Rng r{12};
         for (std::size_t at = 64; at < o.size();) {
           const std::size_t run = 1 + r.below(16);
           for (std::size_t i = at; i < at + run && i < o.size(); ++i) m[i] = other(o[i], r);
           // The added 1 keeps at least one equal byte between runs. A run of 16 at 64 changes 64
           // to 79; with a draw of 0 the next run starts at 81, and byte 80 stays equal.
           at += run + 1 + r.below(40);
         }
         return m;
       }},
      {"dense", [](const Bytes& o) {
         Bytes m = o;
         // A complement differs from its byte whatever the value, so no equal byte is left from
         // offset 4 on.
         for (std::size_t i = 4; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(~m[i]);
         return m;
       }},
      {"alternating", [](const Bytes& o) {
         Bytes m = o;
         for (std::size_t i = 4; i < m.size(); i += 2) m[i] = static_cast<std::uint8_t>(~m[i]);
         return m;
       }},
      {"grow", [](const Bytes& o) {  // 8 MiB of bytes that are not zero appended
         Bytes m = o;
         Rng r{13};
         m.reserve(o.size() + (8u << 20));
         for (std::size_t i = 0; i < (8u << 20); ++i) m.push_back(static_cast<std::uint8_t>(1 + r.below(255)));
         return m;
       }},
      {"shrink", [](const Bytes& o) { return Bytes(o.begin(), o.begin() + o.size() / 2); }},
  };
}

void write_file(const std::string& path, const Bytes& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // The result of fclose counts too, since buffered bytes may reach the disk only there and a full
  // disk would show up late.
  if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

// A file that cannot be opened reads as empty, so a missing result shows up as a mismatch against
// a non-empty image.
Bytes read_file(const std::string& path) {
  Bytes b;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  unsigned char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  return b;
}

long file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The name is pasted into a shell command as it stands, so it must be a plain command name.
bool have(const char* tool) {
  const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

struct Timing {
  double seconds = 0;
  long peak_kib = 0;
  int status = 0;
};

std::string self_path;  // this program, for its runner mode

// Runner mode: `bench --spawn COMMAND...` forks and runs the command with its
// output thrown away and prints "seconds peak_kib status". A process forked
// from this small runner starts with a small high-water mark; one spawned
// straight from the benchmark, which holds images, would inherit the
// benchmark's across exec.
int spawn_mode(char** argv) {
  // The clock starts before the fork, so the time includes starting the process as well as running
  // it.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Standard output is the pipe back to the benchmark; without this the command's own output
    // would mix with the reading.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage;
  ::wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A command that could not be executed shows as 127, and one that did not exit normally, such as
  // by a signal, as 128.
  std::printf("%.9f %ld %d\n", seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
  return 0;
}

// Runs a command through the runner: wall time and the command's peak
// resident memory.
Timing run(const std::vector<std::string>& argv) {
  // The pointers borrow the strings of self_path and `argv`, which outlive the spawn. The list
  // must end with a null pointer.
  std::vector<char*> args = {const_cast<char*>(self_path.c_str()), const_cast<char*>("--spawn")};
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) std::exit(2);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid;
  // posix_spawn does not search PATH, so self_path has to work as a path from the current
  // directory. The command itself is found through PATH by the runner's execvp.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "bench: cannot run %s\n", args[0]);
    std::exit(2);
  }
  // The parent's own write end is closed next, before reading: while it stayed open, the read loop
  // would never see the end of the pipe.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // Zero-filled and read to one byte less than its size, so the text stays terminated for sscanf.
  char text[128] = {};
  std::size_t got = 0;
  for (ssize_t n; got < sizeof text - 1 && (n = ::read(out[0], text + got, sizeof text - 1 - got)) > 0;)
    got += static_cast<std::size_t>(n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Timing t;
  // Fewer than three numbers means the runner ended without its reading. A command that failed
  // still gives three, with its status as the last.
  if (std::sscanf(text, "%lf %ld %d", &t.seconds, &t.peak_kib, &t.status) != 3) {
    std::fprintf(stderr, "bench: the runner failed for %s\n", argv[0].c_str());
    std::exit(2);
  }
  return t;
}

// The median of `runs` timings; `prepare` runs before each, outside the clock.
Timing median(int runs, const std::vector<std::string>& argv, const std::function<void()>& prepare = {}) {
  std::vector<double> secs;
  Timing last;
  long peak = 0;
  for (int i = 0; i < runs; ++i) {
    if (prepare) prepare();
    last = run(argv);
    secs.push_back(last.seconds);
    peak = std::max(peak, last.peak_kib);
  }
  std::sort(secs.begin(), secs.end());
  // With 5 runs this is the third smallest time; with an even count it is the upper of the middle
  // two, index 2 of 4. `runs` must be at least 1. The peak is the highest of the runs, the status
  // that of the last.
  last.seconds = secs[secs.size() / 2];
  last.peak_kib = peak;
  return last;
}

void copy_file(const std::string& from, const std::string& to) { write_file(to, read_file(from)); }

// Times under 10 ms get a second decimal: 0.0042 s prints as 4.20, 0.25 s as 250.0.
std::string ms(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, s < 0.01 ? "%.2f" : "%.1f", s * 1000);
  return buf;
}
std::string ratio(double a, double b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", b > 0 ? a / b : 0);
  return buf;
}

void memory_run(const std::string& build, const std::string& work) {
  std::printf("\nPeak resident memory (KiB), profile 'code', one run each\n");
  std::printf("| image | OVPMAKE | OVPFIX | cmp -s |\n|---|---|---|---|\n");
  for (std::size_t mib : {std::size_t{8}, std::size_t{1024}}) {
    const std::string o = work + "/mem-orig", m = work + "/mem-mod", p = work + "/mem.ovp", img = work + "/mem-img";
    {
      // The inner block frees the original before the commands run, so that up to 1 GiB is not
      // held beside them.
      const Bytes orig = random_image(mib << 20, 42);
      write_file(o, orig);
      write_file(m, profiles()[2].make(orig));
    }
    const Timing make = run({build + "/OVPMAKE", "-q", "-1", o, "-2", m, "-o", p});
    copy_file(o, img);
    const Timing fix = run({build + "/OVPFIX", "-q", "-1", img, "-2", p});
    const Timing cmp = run({"cmp", "-s", o, m});
    std::printf("| %zu MiB | %ld | %ld | %ld |\n", mib, make.peak_kib, fix.peak_kib, cmp.peak_kib);
    for (const auto& f : {o, m, p, img}) std::remove(f.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before the usual arguments are read, because the runner gets a command line here and
  // not directories.
  if (argc > 2 && !std::strcmp(argv[1], "--spawn")) return spawn_mode(argv + 2);
  self_path = argv[0];
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench BUILD_DIR WORK_DIR [--mib N] [--runs N] [--memory] [--only PROFILE] [--no-xdelta]\n");
    return 2;
  }
  const std::string build = argv[1], work = argv[2];
  std::size_t mib = 64;
  int runs = 5;
  bool memory = false, use_xdelta = true;
  std::string only;
  for (int i = 3; i < argc; ++i) {
    // An option that takes a value counts only when another argument follows it; unknown arguments
    // are passed over.
    if (!std::strcmp(argv[i], "--mib") && i + 1 < argc) mib = std::strtoul(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--memory")) memory = true;
    else if (!std::strcmp(argv[i], "--no-xdelta")) use_xdelta = false;
    else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
  }
  ::mkdir(work.c_str(), 0755);
  const bool xdelta = use_xdelta && have("xdelta3");
  const std::string make = build + "/OVPMAKE", fix = build + "/OVPFIX", compare = build + "/ovp_compare";
  const std::string o = work + "/orig", m = work + "/mod", p = work + "/patch.ovp", img = work + "/img";
  const std::string cp_out = work + "/cp-out", xd = work + "/patch.xd", xd_out = work + "/xd-out";

  const Bytes original = random_image(mib << 20, 42);
  write_file(o, original);
  std::printf("Images of %zu MiB, medians of %d runs, times in ms%s\n\n", mib, runs,
              xdelta ? "" : " (xdelta3 not installed: its columns are empty)");
  std::printf("| profile | OVPMAKE | comparator | cmp -s | make/comparator | xdelta3 -e | xdelta3 -e/make "
              "| OVPFIX | cp | fix/cp | xdelta3 -d | xdelta3 -d/fix | patch bytes | xdelta3 bytes | peak KiB make/fix/cmp |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& profile : profiles()) {
    if (!only.empty() && only != profile.name) continue;
    const Bytes modified = profile.make(original);
    write_file(m, modified);

    const Timing t_make = median(runs, {make, "-q", "-1", o, "-2", m, "-o", p});
    const Timing t_comp = median(runs, {compare, o, m});
    const Timing t_cmp = median(runs, {"cmp", "-s", o, m});
    // OVPFIX changes its image in place, so a second run on the same file would no longer start
    // from the original. The last run's result stays in `img` for the comparison below.
    const Timing t_fix = median(runs, {fix, "-q", "-1", img, "-2", p}, [&] { copy_file(o, img); });
    const bool exact = read_file(img) == modified;
    // The old output is removed so that cp creates its file anew in each run.
    const Timing t_cp = median(runs, {"cp", o, cp_out}, [&] { std::remove(cp_out.c_str()); });
    Timing t_xe, t_xd;
    if (xdelta) {
      const int xruns = std::min(runs, 3);  // slow; three runs tell its figure well enough
      t_xe = median(xruns, {"xdelta3", "-e", "-f", "-s", o, m, xd});
      t_xd = median(xruns, {"xdelta3", "-d", "-f", "-s", o, xd, xd_out});
    }
    std::printf("| %s%s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %ld | %ld | %ld/%ld/%ld |\n",
                profile.name, exact && t_make.status == 0 && t_fix.status == 0 ? "" : " (WRONG RESULT)",
                ms(t_make.seconds).c_str(), ms(t_comp.seconds).c_str(), ms(t_cmp.seconds).c_str(),
                ratio(t_make.seconds, t_comp.seconds).c_str(), xdelta ? ms(t_xe.seconds).c_str() : "",
                xdelta ? ratio(t_xe.seconds, t_make.seconds).c_str() : "", ms(t_fix.seconds).c_str(),
                ms(t_cp.seconds).c_str(), ratio(t_fix.seconds, t_cp.seconds).c_str(),
                xdelta ? ms(t_xd.seconds).c_str() : "", xdelta ? ratio(t_xd.seconds, t_fix.seconds).c_str() : "",
                file_size(p), xdelta ? file_size(xd) : 0L, t_make.peak_kib, t_fix.peak_kib, t_cmp.peak_kib);
    // Shows the row at once even when the output goes to a file or a pipe, as later profiles may
    // take long.
    std::fflush(stdout);
  }
  for (const auto& f : {o, m, p, img, cp_out, xd, xd_out}) std::remove(f.c_str());
  if (memory) memory_run(build, work);
  return 0;
}
