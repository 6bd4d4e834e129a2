// The service framework: hosts one service in its own process under the service registry.
//
//   int main() {
//     ivl::TService service("W3SVC");
//     service.OnStart = [&] { return host.Listen(); };   // false: the start failed
//     service.OnStop = [&] { host.Close(); return true; };
//     return service.Run();                              // returns once stopped
//   }
//
// Install the program with the registry (InstallService, or "ivl-svc install"), then start it
// through the registry ("ivl-svc start W3SVC"). The registry's start hands the program its
// service lock; run by hand (no registry), Run() takes that lock itself and refuses to run a
// second instance.
//
// States, as the registry reports them:
//   start pending -> OnStart -> running (OnStart true) or stopped (false: Run returns 1)
//   running  -- pause    -> pause pending    -> OnPause    -> paused  (false: stays running)
//   paused   -- continue -> continue pending -> OnContinue -> running (false: stays paused)
//   running/paused -- stop -> stop pending   -> OnStop     -> stopped (false: stays as it was)
// SIGTERM, SIGINT and RequestStop() stop the service as the stop control does.
//
// Threads: Run() runs every handler on its own thread, one at a time; a control that arrives
// while a handler runs waits for it. A handler that throws counts as returning false; the
// exception's text goes to the system log. Handlers left empty succeed.
//
// Signals: constructing the TService blocks SIGTERM, SIGINT and SIGHUP in the calling thread and
// Run() receives them itself, so construct it in main() before anything starts a thread. Threads
// that handlers start inherit that mask, and so would programs started with a plain fork/exec or
// posix_spawn: reset the mask for children (POSIX_SPAWN_SETSIGMASK, as SpawnProgram does).
//
// Children: the service lock is closed on exec, so programs the service starts never keep it
// "running". A child that is forked without exec shares it, and the service reads as running
// until that child ends too.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/services/service_types.h"

namespace ivl {

class TServiceLock;

class TService {
 public:
  using THandler = std::function<bool()>;

  // Name: the service's name when run by hand; under the registry, the name it was started as.
  explicit TService(std::string name);
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;
  ~TService();

  THandler OnStart;
  THandler OnStop;
  THandler OnPause;
  THandler OnContinue;
  // When false, pause and continue are refused (ERROR_SERVICE_CANNOT_ACCEPT_CTRL).
  bool AllowPause = true;

  // Blocks until the service is stopped: 0 after a stop, 1 when it could not start.
  int Run();
  // Stops the service as the stop control does; from any thread, also before Run().
  void RequestStop() noexcept;

  const std::string& Name() const { return name_; }
  uint32_t State() const noexcept { return state_.load(); }

 private:
  bool CallHandler(const THandler& handler, const char* what);
  void SetState(uint32_t state);
  void Stop(uint32_t prior);
  void Pause();
  void Continue();
  void ServeControl(int listenFd);

  std::string name_;
  TServiceLock* lock_ = nullptr;  // valid while Run() runs
  std::atomic<uint32_t> state_{SERVICE_STOPPED};
  int wakeFd_ = -1;
  bool stopped_ = false;
  sigset_t savedMask_{};
};

}  // namespace ivl
