// A process that takes a named semaphore and keeps it while stopped (SIGSTOP), as a console
// stopped in a debugger or by its terminal would: for tests of the waits that must end. It is
// killed when the object goes (and when the test process dies).
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/ipc/named_semaphore.h"
#include "platform/ipc/wait_result.h"

namespace ivl::testing {

class StoppedSemaphoreHolder {
 public:
  // Forks: call only while the test process runs no other threads. The semaphore is opened in
  // the runtime directory the test set (IVL_RUNTIME_DIR), as every program of the system does.
  explicit StoppedSemaphoreHolder(const std::string& name) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(fds[0]);
      const auto semaphore = NamedSemaphore::Create(name);
      const char held = semaphore && semaphore->Wait(5000) == WaitResult::Signaled ? 'y' : 'n';
      if (::write(fds[1], &held, 1) != 1) ::_exit(3);
      ::close(fds[1]);
      ::raise(SIGSTOP);
      ::_exit(0);
    }
    ::close(fds[1]);
    char held = 'n';
    if (pid_ > 0 && ::read(fds[0], &held, 1) == 1 && held == 'y') {
      int status = 0;
      holding_ = ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
    }
    ::close(fds[0]);
  }
  StoppedSemaphoreHolder(const StoppedSemaphoreHolder&) = delete;
  StoppedSemaphoreHolder& operator=(const StoppedSemaphoreHolder&) = delete;
  ~StoppedSemaphoreHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // True once the child holds the semaphore and is stopped.
  bool Holding() const { return holding_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

}  // namespace ivl::testing
