// For tests: a private service folder and runtime folder per test, set in the environment so
// that the services a test starts use them too, and every service left running is ended.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/services/service_lock.h"
#include "platform/services/service_paths.h"
#include "platform/services/service_registry.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace ivl::testing {

class TServiceTestEnv {
 public:
  explicit TServiceTestEnv(const char* waitMs = "10000") {
    if (folder_.path().empty()) std::abort();
    root_ = folder_.path().string();
    ::setenv("IVL_SERVICE_DIR", (root_ + "/services").c_str(), 1);
    ::setenv("IVL_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    ::setenv("IVL_SERVICE_WAIT_MS", waitMs, 1);
#ifdef IVL_SVC_PROGRAM
    // Started services run under this build's supervisor.
    ::setenv("IVL_SVC_PROGRAM", IVL_SVC_PROGRAM, 1);
#endif
  }
  TServiceTestEnv(const TServiceTestEnv&) = delete;
  TServiceTestEnv& operator=(const TServiceTestEnv&) = delete;

  ~TServiceTestEnv() {
    for (const auto& config : EnumServices()) EndService(config.Name);
  }

  const std::string& Root() const { return root_; }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  // The pid recorded in the service's lock file (0 when none).
  static pid_t ServicePid(const std::string& name) {
    std::ifstream file(ServiceLockPath(name));
    unsigned state = 0;
    long pid = 0;
    file >> state >> pid;
    return static_cast<pid_t>(pid);
  }

  // Stops the service politely, then by force, and its supervisor with it; returns when both
  // are gone (bounded).
  static void EndService(const std::string& name) {
    uint32_t state = QueryServiceState(name);
    if (state == 0) return;
    const bool running = state == SERVICE_RUNNING || state == SERVICE_PAUSED;
    ControlService(name, SERVICE_CONTROL_STOP, state);  // a stopped one's supervisor ends too
    if (running) WaitServiceSettled(name, 3000);
    if (QueryServiceState(name) == SERVICE_STOPPED &&
        WaitFor([&name] { return ServiceSupervisorPid(name) == 0; }, 3000))
      return;
    if (const pid_t supervisor = ServiceSupervisorPid(name); supervisor > 0)
      ::kill(supervisor, SIGKILL);
    if (const pid_t pid = ServicePid(name); pid > 0 && QueryServiceState(name) != SERVICE_STOPPED)
      ::kill(pid, SIGKILL);
    WaitFor(
        [&name] {
          return QueryServiceState(name) == SERVICE_STOPPED && ServiceSupervisorPid(name) == 0;
        },
        3000);
  }

  static std::string ReadFile(const std::string& path) { return ivl::testing::ReadFile(path); }

  // Polls Predicate every 10 ms for at most TimeoutMs.
  template <typename Predicate>
  static bool WaitFor(Predicate predicate, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  // Fixed and short: socket paths below it must fit their limit.
  TempDir folder_{"/tmp", "ivl-svc-"};
  std::string root_;
};

}  // namespace ivl::testing
