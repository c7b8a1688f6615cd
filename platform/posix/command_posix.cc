// Running a command on POSIX systems: fork and exec, no shell.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/command.h"
#include "platform/reason.h"

namespace dornis {

namespace {

constexpr size_t kMaxOutput = 64 * 1024;

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout) {
  CommandResult result;
  if (args.empty()) {
    result.error = Compose(kReasonEmptyCommand);
    return result;
  }
  // Everything the child needs is made before fork: between fork and exec
  // only async-signal-safe calls (the run may have copy threads).
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2], status_pipe[2];
  // O_CLOEXEC closes both pipes at exec. The copies dup2 makes on 1 and 2 do not inherit the flag,
  // so they are the only ends the program keeps.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    result.error = ::strerror(errno);
    return result;
  }
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
    result.error = ::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    result.error = ::strerror(errno);
    for (int fd : {out[0], out[1], status_pipe[0], status_pipe[1]}) ::close(fd);
    return result;
  }
  if (pid == 0) {
    ::setpgid(0, 0);  // its own group, so a time-out ends what it started too
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execvp(argv[0], argv.data());
    int err = errno;
    ssize_t ignored = ::write(status_pipe[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(out[1]);
  ::close(status_pipe[1]);
  int exec_errno = 0;
  // Waits for the outcome of exec: success closes the child's write end and gives 0 bytes, failure
  // delivers its errno. The parent has to close its own write end first, or the read would never
  // see the end.
  ssize_t got;
  do {
    got = ::read(status_pipe[0], &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  ::close(status_pipe[0]);

  // The time starts here, once exec has succeeded or failed.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    struct pollfd p = {out[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadline check above ends it
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // every writer closed its end
    // Output past 65536 bytes is still read but dropped; if reading stopped, the program would
    // block on a full pipe until the time-out.
    if (result.output.size() < kMaxOutput) {
      result.output.append(buf, std::min(static_cast<size_t>(n),
                                         kMaxOutput - result.output.size()));
    }
  }
  ::close(out[0]);
  // The negative pid reaches the whole group, including what the program started. It comes before
  // waitpid, which would otherwise wait for a program that is still running.
  if (result.timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A complete errno means the program never ran, so the 127 in `status` is the forked child's own
  // exit and is not reported as an exit code.
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    result.error = args[0] + ": " + ::strerror(exec_errno);
    return result;
  }
  result.started = true;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  // After a time-out the SIGKILL came from here, so it is not reported as the program's signal.
  if (WIFSIGNALED(status) && !result.timed_out) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace dornis
