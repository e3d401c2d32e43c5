// How the benchmark runs a command: through a small runner process, so that
// the peak memory and I/O counts are the command's own, with its output thrown
// away, and several commands in interleaved rounds so that a machine getting
// busier or quieter moves all of them alike.
#ifndef OVP_TOOLS_BENCH_RUN_H_
#define OVP_TOOLS_BENCH_RUN_H_

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// What the kernel counted for a process: bytes passed to and from read and
// write calls (page cache or not) and the number of those calls.
struct IoCounts {
  long long read_bytes = 0, written_bytes = 0, reads = 0, writes = 0;
};

struct Timing {
  double seconds = 0;  // a median when it comes from rounds
  long peak_kib = 0;   // peak resident memory, the largest of the runs
  int status = 0;      // the exit status of the last run (128: killed)
  IoCounts io;         // of the last run
};

using Clock = std::chrono::steady_clock;

// The seconds from `start` to now.
double seconds_since(Clock::time_point start);

// The median of `seconds`: the upper middle one of an even count, 0 of none.
double median(std::vector<double> seconds);

// One run of a command started straight from this program, without the
// runner: its standard output on /dev/null, and its standard error too unless
// `keep_stderr`. Its wall time, its peak memory (which counts this program's
// own across exec, so only a rough figure) and its exit status (127: it could
// not start; 128: killed). The I/O counts are left at 0.
Timing run_direct(const std::vector<std::string>& argv, bool keep_stderr = false);

// The command line `NAME WORK_DIR [--mib N] [--runs N]` of the benchmarks
// that work in a folder; `mib` and `runs` keep the defaults they are given.
struct WorkOptions {
  std::string work;
  std::size_t mib = 0;
  int runs = 5;
};
// False, after the usage line on standard error, when WORK_DIR is missing.
bool parse_work_options(int argc, char** argv, const char* name, WorkOptions& options);

// The runner mode, `bench --spawn COMMAND...`: runs the command and prints its
// figures for run() to read. Returns the runner's exit status.
int spawn_mode(char** command);

// Where the benchmark program is, for run() to start it in runner mode.
void set_runner(const std::string& self);

// One run of a command.
Timing run(const std::vector<std::string>& argv);

// A command to time; `prepare` runs before each run, outside the clock.
struct Job {
  std::vector<std::string> argv;
  std::function<void()> prepare;
  int runs = 5;
};

// Runs every job once a round, in order, for as many rounds as the most runs
// asked for (a job with fewer sits out the later rounds), and gives each job's
// median, in the jobs' order.
std::vector<Timing> run_rounds(const std::vector<Job>& jobs);

// Figures as the tables print them: milliseconds (two decimals below 10 ms),
// a ratio with two decimals, megabytes (10^6) with one.
std::string ms(double seconds);
std::string ratio(double a, double b);
std::string mb(double bytes);

}  // namespace bench

#endif  // OVP_TOOLS_BENCH_RUN_H_
