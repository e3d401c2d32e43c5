// Runs the built programs as a user would, POSIX only.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/support.h"

namespace ovp::test {

namespace {

// In the child: becomes `program` with `args` behind its own path.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args) {
  // The array borrows the characters of `program` and `args`, so both must stay alive until execv.
  // The const_casts only satisfy execv's parameter type, and the closing null pointer marks the
  // end of the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

}  // namespace

namespace {

// Gives up root for the user "nobody" (its uid and gid, no supplementary
// groups); does nothing for another user. False when it could not.
bool drop_root() {
  if (::geteuid() != 0) return true;
  const struct passwd* nobody = ::getpwnam("nobody");
  // Without a "nobody" entry in the user database, both ids fall back to 65534.
  const uid_t uid = nobody ? nobody->pw_uid : 65534;
  const gid_t gid = nobody ? nobody->pw_gid : 65534;
  // The uid goes last: once it is given up, the process may no longer change its groups or gid.
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

// Forks, runs the program with both output streams piped back, and returns its output and status.
// A negative `file_size_limit` sets no limit. Failures in the child before the program starts show
// up as exit codes: 125 for not dropping root, 126 for chdir, 127 for exec.
Outcome run_child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                  long file_size_limit, bool as_user) {
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // Comes before exec, so a relative `program` path is resolved from `cwd`.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    // SIGXFSZ as a shell leaves it: a program must ignore it itself to report
    // a write over the limit.
    ::signal(SIGXFSZ, SIG_DFL);
    if (file_size_limit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (as_user && !drop_root()) ::_exit(125);
    exec_program(program, args);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  Outcome run;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  // Both pipes are drained together: reading one to its end first could leave the child blocked on
  // the other once that is full.
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up also sets revents, so the read below gets to see the end of the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors and reports no events for them.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // Reaped only after the reading, since a child with unread output might never exit.
  run.status = wait_program(pid);
  return run;
}

}  // namespace

Outcome run_process(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    long file_size_limit) {
  return run_child(program, args, cwd, file_size_limit, false);
}

Outcome run_process_as_user(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd) {
  return run_child(program, args, cwd, -1, true);
}

Outcome run_copy_as_user(const std::string& program, const std::vector<std::string>& args, const TempDir& dir) {
  const std::string copy = dir.path(program.substr(program.find_last_of('/') + 1));
  write_file(copy, read_file(program));
  // The other user needs to execute the copy and to create files in the directory.
  if (::chmod(copy.c_str(), 0755) != 0 || ::chmod(dir.root().c_str(), 0777) != 0)
    throw std::runtime_error("cannot open " + dir.root() + " to every user");
  return run_process_as_user(copy, args, dir.root());
}

Outcome fix(const Bytes& image, const Bytes& patch, const TempDir& dir, std::vector<std::string> flags,
            long file_size_limit) {
  write_file(dir.path("img"), image);
  write_file(dir.path("p"), patch);
  // The names are relative because the program runs inside `dir`.
  flags.insert(flags.end(), {"-1", "img", "-2", "p"});
  return run_process(OVPFIX_PATH, flags, dir.root(), file_size_limit);
}

// Returns without waiting, with all output discarded; pass the pid to wait_program to reap the
// child.
int start_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    exec_program(program, args);
  }
  return pid;
}

// Gives the exit code, or 128 plus the signal number: exit 3 gives 3, SIGKILL (9) gives 137. An
// interrupted wait is retried; another failure gives -1.
int wait_program(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace ovp::test
