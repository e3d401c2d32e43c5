/*
 * Runs commands as child processes, takes their time, peak memory, exit status and I/O counts, and
 * formats such figures for tables. run() starts the program stored by set_runner(), which must
 * therefore be called first, with `--spawn`; in that process spawn_mode() forks the command and
 * prints seven numbers, which come back to run() through a pipe. run_rounds() calls run() for each
 * job in turn and reduces the times to medians. run_direct() does without the runner and the pipe,
 * and so has no I/O counts.
 */
#include "tools/bench_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// POSIX leaves this declaration to the program; both spawn calls pass it on so that the child gets
// this environment.
extern char** environ;

namespace bench {

namespace {

std::string runner_path;

// The kernel's I/O counts of a child that has exited and is not yet reaped.
IoCounts io_of(pid_t pid) {
  // The counts stay 0 if the file cannot be opened.
  IoCounts io;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
  std::FILE* f = std::fopen(path, "r");
  if (!f) return io;
  char name[64];
  long long value;
  // Each line has the form `rchar: 123`. The newline in the format swallows the line's end, so the
  // next name starts at its first letter; 63 characters leave room for the terminator.
  while (std::fscanf(f, "%63[^:]: %lld\n", name, &value) == 2) {
    // `rchar` counts bytes passed through read calls, cached or not. The kernel's own `read_bytes`
    // line counts storage traffic and matches no branch here.
    if (!std::strcmp(name, "rchar")) io.read_bytes = value;
    else if (!std::strcmp(name, "wchar")) io.written_bytes = value;
    else if (!std::strcmp(name, "syscr")) io.reads = value;
    else if (!std::strcmp(name, "syscw")) io.writes = value;
  }
  std::fclose(f);
  return io;
}

}  // namespace

// A process forked from this small runner starts with a small high-water
// mark; one spawned straight from the benchmark, which holds images, would
// inherit the benchmark's across exec. The child is left unreaped for a moment
// after it exits so that its I/O counts can still be read.
int spawn_mode(char** command) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The runner's standard output is the pipe to run(), so the command must not write there: only
    // the line of figures may arrive.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(command[0], command);
    ::_exit(127);
  }
  siginfo_t info;
  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  // Taken before the counts are read and the child is reaped, so neither adds to the time.
  const double seconds = seconds_since(start);
  const IoCounts io = io_of(pid);
  int status = 0;
  struct rusage usage;
  ::wait4(pid, &status, 0, &usage);
  // The order and number of these fields must match the sscanf in run().
  std::printf("%.9f %ld %d %lld %lld %lld %lld\n", seconds, usage.ru_maxrss,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128, io.read_bytes, io.written_bytes, io.reads,
              io.writes);
  // The command's own status travels in the printed line, so a failing command still gives 0 here.
  return 0;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> seconds) {
  if (seconds.empty()) return 0;
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

Timing run_direct(const std::vector<std::string>& argv, bool keep_stderr) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::fflush(stdout);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!keep_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid;
  Timing timing;
  // posix_spawnp searches PATH and returns an error number. On failure there is no child to wait
  // for, and the time and peak stay 0.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    timing.status = 127;
  } else {
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    timing.seconds = seconds_since(start);
    timing.peak_kib = usage.ru_maxrss;
    timing.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }
  posix_spawn_file_actions_destroy(&actions);
  return timing;
}

bool parse_work_options(int argc, char** argv, const char* name, WorkOptions& options) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORK_DIR [--mib N] [--runs N]\n", name);
    return false;
  }
  options.work = argv[1];
  // Options are read in pairs: an unknown name is skipped with its value, and a last name without
  // a value is ignored.
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mib") == 0) options.mib = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--runs") == 0) options.runs = std::atoi(argv[i + 1]);
  }
  return true;
}

void set_runner(const std::string& self) { runner_path = self; }

Timing run(const std::vector<std::string>& argv) {
  std::vector<char*> args = {const_cast<char*>(runner_path.c_str()), const_cast<char*>("--spawn")};
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) std::exit(2);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The runner's standard output becomes the pipe's write end; it has no use for the read end.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "bench: cannot run %s\n", args[0]);
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char text[256] = {};
  std::size_t got = 0;
  // The pipe may deliver the line in pieces, so reading goes on until its end, which comes only
  // because this process has closed its own write end. The last byte of `text` is never filled and
  // keeps it terminated for sscanf.
  for (ssize_t n; got < sizeof text - 1 && (n = ::read(out[0], text + got, sizeof text - 1 - got)) > 0;)
    got += static_cast<std::size_t>(n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Timing t;
  // Fewer than seven values means that the runner did not finish its line, and the benchmark stops
  // rather than use part of it.
  if (std::sscanf(text, "%lf %ld %d %lld %lld %lld %lld", &t.seconds, &t.peak_kib, &t.status, &t.io.read_bytes,
                  &t.io.written_bytes, &t.io.reads, &t.io.writes) != 7) {
    std::fprintf(stderr, "bench: the runner failed for %s\n", argv[0].c_str());
    std::exit(2);
  }
  return t;
}

std::vector<Timing> run_rounds(const std::vector<Job>& jobs) {
  int rounds = 0;
  for (const Job& job : jobs) rounds = std::max(rounds, job.runs);
  std::vector<std::vector<double>> seconds(jobs.size());
  std::vector<Timing> result(jobs.size());
  for (int round = 0; round < rounds; ++round)
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      // With jobs of 5 and 2 runs there are five rounds, and the second job takes part in rounds 0
      // and 1 only.
      if (round >= jobs[j].runs) continue;
      if (jobs[j].prepare) jobs[j].prepare();
      const Timing t = run(jobs[j].argv);
      seconds[j].push_back(t.seconds);
      // Worked out before the assignment below, which replaces the whole entry and would lose the
      // earlier peak.
      const long peak = std::max(result[j].peak_kib, t.peak_kib);
      result[j] = t;
      result[j].peak_kib = peak;
    }
  // The last run's time gives way to the median. A job with no runs keeps a Timing of zeros.
  for (std::size_t j = 0; j < jobs.size(); ++j)
    if (!seconds[j].empty()) result[j].seconds = median(seconds[j]);
  return result;
}

std::string ms(double seconds) {
  char buf[32];
  // 0.00512 s prints as 5.12 and 0.0234 s as 23.4.
  std::snprintf(buf, sizeof buf, seconds < 0.01 ? "%.2f" : "%.1f", seconds * 1000);
  return buf;
}

std::string ratio(double a, double b) {
  char buf[32];
  // A divisor of 0 or less prints 0.00 instead of dividing.
  std::snprintf(buf, sizeof buf, "%.2f", b > 0 ? a / b : 0);
  return buf;
}

std::string mb(double bytes) {
  char buf[32];
  // 64 MiB is 67108864 bytes and prints as 67.1.
  std::snprintf(buf, sizeof buf, "%.1f", bytes / 1e6);
  return buf;
}

}  // namespace bench
