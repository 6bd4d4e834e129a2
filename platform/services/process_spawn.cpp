/*
 * Starts programs in three ways: as a detached daemon whose go-between child is reaped at once, as
 * a direct child the caller waits on, and through posix_spawnp for short helper programs run with
 * the caller's environment. The first two share StartDaemon, which forks into DaemonChild and
 * reads a close-on-exec pipe: an empty read means exec replaced the child, four bytes are the
 * errno that stopped it. WaitProgram polls a spawned program against a deadline and folds its end
 * into one exit code, ProcessEndText words a wait status for a log line, and every failure is
 * reported through SetLastError.
 */
#include "platform/services/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "base/last_error.h"

extern char** environ;

namespace ivl {

namespace {

// The pointers point into the given strings, so those must outlive the returned vector; the
// trailing null is what execve expects at the end of argv and envp.
std::vector<char*> CArgs(const std::vector<std::string>& strings) {
  std::vector<char*> args;
  args.reserve(strings.size() + 1);
  for (const auto& s : strings) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  return args;
}

// Between fork and exec only async-signal-safe calls: this may run in a threaded process.
[[noreturn]] void DaemonChild(char* const* argv, char* const* envp, int devNull, int outputFd,
                              int passFd, int errorPipe, bool detach = true) {
  int errorFd = errorPipe;
  // errorFd is captured by reference, so a failure writes to wherever the error pipe was last
  // moved.
  auto fail = [&errorFd](int error) {
    // Drop every other descriptor (the service lock above all) before the starter hears of it.
    const auto keep = static_cast<unsigned>(errorFd);
    // Closing 0..keep-1 and keep+1..max leaves only the error pipe open; with keep 0 the lower
    // range is skipped, as keep - 1 would wrap around.
    if (keep > 0) ::syscall(SYS_close_range, 0U, keep - 1, 0U);
    ::syscall(SYS_close_range, keep + 1, ~0U, 0U);
    [[maybe_unused]] const ssize_t n = ::write(errorFd, &error, sizeof error);
    ::_exit(127);
  };
  // With detach the new session leader forks again and exits, so the program runs in a grandchild
  // that is not a session leader; the grandchild still holds the pipe's write end.
  if (::setsid() < 0) fail(errno);
  if (detach) {
    const pid_t grandchild = ::fork();
    if (grandchild < 0) fail(errno);
    if (grandchild > 0) ::_exit(0);
  }

  // An empty mask and default handlers for every signal, so the program does not inherit blocked
  // or ignored signals from its starter.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &byDefault, nullptr);
  if (::chdir("/") != 0) fail(errno);

  // Move what we keep above the numbers they are going to.
  errorFd = ::fcntl(errorPipe, F_DUPFD_CLOEXEC, 10);
  if (errorFd < 0) fail(errno);
  // Every kept descriptor goes to 10 or above first, so the dup2 calls onto 0 to 4 cannot
  // overwrite one still needed, such as a passFd of 1.
  const int passed = passFd >= 0 ? ::fcntl(passFd, F_DUPFD_CLOEXEC, 10) : -1;
  if (passFd >= 0 && passed < 0) fail(errno);
  // Without an output descriptor, standard output and error both go to /dev/null.
  const int output = ::fcntl(outputFd >= 0 ? outputFd : devNull, F_DUPFD_CLOEXEC, 10);
  if (output < 0) fail(errno);
  if (::dup2(devNull, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) fail(errno);
  // The passed descriptor lands on 3 and the error pipe right after it (3 or 4), the pipe
  // close-on-exec, so a successful exec closes it and the starter reads nothing.
  int next = 3;
  if (passed >= 0) {
    if (::dup2(passed, next) < 0) fail(errno);  // dup2 leaves it open across exec
    ++next;
  }
  if (::dup3(errorFd, next, O_CLOEXEC) < 0) fail(errno);
  errorFd = next;
  if (::syscall(SYS_close_range, static_cast<unsigned>(next + 1), ~0U, 0U) != 0) {
    // Fallback for kernels without close_range: close each number up to 65535.
    for (int fd = next + 1; fd < 65536; ++fd) ::close(fd);
  }
  ::execve(argv[0], argv, envp);
  // execve returned, so it failed; its errno goes to the starter.
  fail(errno);
  ::_exit(127);
}

// Starts the program through DaemonChild and hears whether it runs: the child's pid (for
// Detach the go-between, already reaped), or nothing with the last error.
std::optional<pid_t> StartDaemon(const std::vector<std::string>& argv, int passFd,
                                 const std::vector<std::string>& environment, int outputFd,
                                 bool detach) {
  // Only an absolute program path is accepted, as execve searches no PATH.
  if (argv.empty() || argv.front().empty() || argv.front().front() != '/') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  const std::vector<char*> cArgv = CArgs(argv);
  const std::vector<char*> cEnv = CArgs(environment);
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) {
    SetLastErrorFromErrno();
    return std::nullopt;
  }
  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
    SetLastErrorFromErrno();
    ::close(devNull);
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child == 0)
    DaemonChild(cArgv.data(), cEnv.data(), devNull, outputFd, passFd, errorPipe[1], detach);
  // errno is saved before the close calls can change it.
  const int forkError = errno;
  ::close(errorPipe[1]);
  ::close(devNull);
  if (child < 0) {
    ::close(errorPipe[0]);
    SetLastError(ErrnoToErrorCode(forkError));
    return std::nullopt;
  }
  int status = 0;
  const auto reap = [child, &status] {
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  };
  // With detach the go-between exits right after its fork (status 0) or through fail (127); the
  // read below still waits for the grandchild, which holds the write end until exec.
  if (detach) reap();
  // Empty read: the program replaced the child (the pipe closed on exec). Else its errno.
  int error = 0;
  ssize_t n;
  do {
    n = ::read(errorPipe[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(errorPipe[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    // Without detach the failed child has exited with 127 and is reaped here; a child that runs is
    // left for the caller to wait on.
    if (!detach) reap();
    SetLastError(ErrnoToErrorCode(error));
    return std::nullopt;
  }
  // A go-between that sent no errno but did not exit with 0.
  if (detach && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  return child;
}

}  // namespace

bool SpawnDetached(const std::vector<std::string>& argv, int passFd,
                   const std::vector<std::string>& environment, int outputFd) {
  return StartDaemon(argv, passFd, environment, outputFd, true).has_value();
}

std::optional<pid_t> SpawnChild(const std::vector<std::string>& argv, int passFd,
                                const std::vector<std::string>& environment, int outputFd) {
  return StartDaemon(argv, passFd, environment, outputFd, false);
}

std::optional<pid_t> SpawnProgram(const std::vector<std::string>& argv, bool discardOutput) {
  if (argv.empty() || argv.front().empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  const std::vector<char*> cArgv = CArgs(argv);
  // A service runs with its stop signals blocked; the programs it starts must not inherit that.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none, byDefault;
  sigemptyset(&none);
  sigemptyset(&byDefault);
  // Only these four signals are reset to their default handling; the mask in the program is
  // emptied.
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&byDefault, s);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &byDefault);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (discardOutput)
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH for a bare name and passes the current environment.
  const int error = ::posix_spawnp(&pid, cArgv[0], &actions, &attributes, cArgv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    SetLastError(ErrnoToErrorCode(error));
    // The error is also left in errno for callers that read it there.
    errno = error;
    return std::nullopt;
  }
  return pid;
}

std::optional<int> WaitProgram(pid_t pid, int64_t timeoutMs) {
  // With a timeout of 0 the program is still checked once before WAIT_TIMEOUT.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // As shells report it: a program killed by signal 9 returns 137.
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return 128;
    }
    if (done < 0 && errno != EINTR) {
      SetLastErrorFromErrno();
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      SetLastError(WAIT_TIMEOUT);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ProcessEndText(int waitStatus) {
  if (WIFSIGNALED(waitStatus)) {
    const int signal = WTERMSIG(waitStatus);
    // sigabbrev_np gives the name without its SIG prefix, so signal 9 reads "killed by signal 9
    // (SIGKILL)"; an unknown signal gets no name.
    const char* name = ::sigabbrev_np(signal);
    return "killed by signal " + std::to_string(signal) +
           (name ? std::string(" (SIG") + name + ")" : std::string());
  }
  // A status that is neither an exit nor a signal is written as its raw number.
  return "exit status " +
         std::to_string(WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : waitStatus);
}

}  // namespace ivl
