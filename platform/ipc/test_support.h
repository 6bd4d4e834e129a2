// For tests of the named objects: a runtime directory of the test's own (in a temporary folder,
// removed afterwards) and child processes with bounded waits.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace ivl::testing {

// Points IVL_RUNTIME_DIR at <temporary folder>/run (not created yet) and IVL_GROUP at nothing for
// the object's life; children started meanwhile inherit both.
class TempRuntimeDir {
 public:
  TempRuntimeDir() {
    if (folder_.path().empty()) std::abort();
    base_ = folder_.path().string();
    ::chmod(base_.c_str(), 0711);  // other accounts may pass through to the runtime dir
    dir_ = base_ + "/run";
    Save("IVL_RUNTIME_DIR", savedDir_);
    Save("IVL_GROUP", savedGroup_);
    ::setenv("IVL_RUNTIME_DIR", dir_.c_str(), 1);
    ::unsetenv("IVL_GROUP");
  }
  TempRuntimeDir(const TempRuntimeDir&) = delete;
  TempRuntimeDir& operator=(const TempRuntimeDir&) = delete;
  ~TempRuntimeDir() {
    Restore("IVL_RUNTIME_DIR", savedDir_);
    Restore("IVL_GROUP", savedGroup_);
  }

  // The runtime directory and the scratch directory around it.
  const std::string& Dir() const { return dir_; }
  const std::string& Base() const { return base_; }

 private:
  static void Save(const char* name, std::optional<std::string>& slot) {
    if (const char* value = std::getenv(name)) slot = value;
  }
  static void Restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  // Fixed and short: socket paths below it must fit their limit.
  TempDir folder_{"/tmp", "ivl-rt-"};
  std::string base_;
  std::string dir_;
  std::optional<std::string> savedDir_;
  std::optional<std::string> savedGroup_;
};

// Runs body in a forked child whose exit status is body's result. Call only while the test
// process runs no other threads.
inline pid_t ForkChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// The child's exit status, or -1 when it did not end (it is killed then) or died by a signal.
inline int WaitChild(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Polls until pred holds, at most `limit`.
inline bool WaitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace ivl::testing
