/*
 * Hosts one service in this process. Run takes the service lock, either adopted from the
 * registry's start through environment variables or acquired itself, and records each state
 * through SetState into that lock. It then polls three descriptors until a stop succeeds: the
 * control socket, a signalfd for stop signals, and an eventfd that RequestStop writes. A control
 * request is answered with the pending state before its handler runs, and every handler runs on
 * Run's thread. The constructor blocks the stop signals so that only the signalfd receives them,
 * and the destructor restores the mask.
 */
#include "platform/services/service_framework.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "base/last_error.h"
#include "base/unique_fd.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/services/control_message.h"
#include "platform/services/event_log.h"
#include "platform/services/service_lock.h"
#include "platform/services/service_paths.h"

namespace ivl {

namespace {

// The lock the registry's start passed us, when there is one.
std::optional<TServiceLock> AdoptStarterLock(std::string& name) {
  // Without the descriptor variable there is nothing to adopt, and Run acquires the lock itself.
  const char* fdText = std::getenv("IVL_SERVICE_LOCK_FD");
  const char* given = std::getenv("IVL_SERVICE_NAME");
  if (!fdText) return std::nullopt;
  // name is the TService's name_, so from here on the control socket and the state records use the
  // name the registry started it as.
  if (given && IsValidServiceName(given)) name = given;
  int fd = -1;
  const std::string_view text(fdText);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // Not for the programs this service starts.
  ::unsetenv("IVL_SERVICE_LOCK_FD");
  ::unsetenv("IVL_SERVICE_NAME");
  // A partly numeric value such as "7x" stops parsing at x, so end differs and the value is
  // refused. The variables are already unset, so even a refused value reaches no child.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return TServiceLock::Adopt(name, fd);
}

// Returns a listening socket at the path ServiceControlAddress derives from the name, or -1 with
// the last error.
int OpenControlSocket(std::string_view name) {
  sockaddr_un address{};
  if (!ServiceControlAddress(name, address)) return -1;
  const std::string path(address.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return -1;
  }
  // What is left at the path belongs to an earlier run of ours: the service lock is ours.
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    SetLastErrorFromErrno();
    ::close(fd);
    return -1;
  }
  ApplyObjectAccess(path);
  return fd;
}

// The constructor and Run both use this one set, so the signals that are blocked are exactly the
// ones the signalfd reads.
sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

// Any complete siginfo counts as a stop, whichever of the three signals it carries. On the
// nonblocking descriptor, a short or failed read does not.
bool IsStopSignal(int fd) {
  signalfd_siginfo info{};
  return ::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

}  // namespace

// If eventfd fails, wakeFd_ is -1 and RequestStop does nothing.
TService::TService(std::string name)
    : name_(std::move(name)), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // From here on, threads the program starts inherit the block, so a stop signal can only
  // reach Run() (a thread with the default action would end the process without a stop).
  const sigset_t stopSignals = StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, &savedMask_);
}

// pthread_sigmask acts on the calling thread, so the saved mask is restored in whichever thread
// destroys the object.
TService::~TService() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
  ::pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

// Writes add to the eventfd counter, and Run drains it with one read, so several requests produce
// one stop. A request made before Run leaves the counter set, and Run stops right after starting.
void TService::RequestStop() noexcept {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

// An exception is logged with the action's name and counts as a failed handler.
bool TService::CallHandler(const THandler& handler, const char* what) {
  if (!handler) return true;
  try {
    return handler();
  } catch (const std::exception& e) {
    LogEventError(name_ + ": " + what + ": " + e.what());
  } catch (...) {
    LogEventError(name_ + ": " + what + ": unknown exception");
  }
  return false;
}

// state_ changes first, so State() reflects the new value even when recording it in the lock
// fails. Outside Run there is no lock, and only the in-memory state changes.
void TService::SetState(uint32_t state) {
  state_.store(state);
  if (lock_ && !lock_->SetState(state))
    LogEventError(name_ + ": cannot record the service state in " + ServiceLockPath(name_) + ": " +
                  LastErrorReason());
}

// Each of these runs after the pending state was recorded (and answered).
void TService::Stop(uint32_t prior) {
  // Setting stopped_ ends Run's loop. If OnStop fails, the prior running or paused state comes
  // back and the loop goes on.
  if (CallHandler(OnStop, "stop")) {
    stopped_ = true;
    SetState(SERVICE_STOPPED);
  } else {
    SetState(prior);
  }
}

void TService::Pause() {
  SetState(CallHandler(OnPause, "pause") ? SERVICE_PAUSED : SERVICE_RUNNING);
}

void TService::Continue() {
  SetState(CallHandler(OnContinue, "continue") ? SERVICE_RUNNING : SERVICE_PAUSED);
}

void TService::ServeControl(int listenFd) {
  UniqueFd client(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
  if (client.Get() < 0) return;
  // A client that connects and says nothing is not allowed to hold the service up.
  timeval limit{1, 0};
  ::setsockopt(client.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(client.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  TServiceControlRequest request;
  request.Magic = 0;
  // A request must arrive whole, as one packet carrying the magic value. A silent client is
  // dropped after the 1 s receive timeout, and a garbled one after the size or magic check.
  if (::recv(client.Get(), &request, sizeof request, 0) != static_cast<ssize_t>(sizeof request) ||
      request.Magic != kServiceControlMagic)
    return;

  const uint32_t state = State();
  TServiceControlReply reply{0, state};
  uint32_t pending = 0;
  switch (request.Control) {
    case SERVICE_CONTROL_INTERROGATE: break;
    case SERVICE_CONTROL_STOP: pending = SERVICE_STOP_PENDING; break;
    // Pausing a service that is not running leaves pending at 0, so the reply reports success with
    // the current state and OnPause never runs.
    case SERVICE_CONTROL_PAUSE:
      if (!AllowPause)
        reply.Result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
      else if (state == SERVICE_RUNNING)
        pending = SERVICE_PAUSE_PENDING;
      break;
    case SERVICE_CONTROL_CONTINUE:
      if (!AllowPause)
        reply.Result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
      else if (state == SERVICE_PAUSED)
        pending = SERVICE_CONTINUE_PENDING;
      break;
    default: reply.Result = ERROR_INVALID_PARAMETER; break;
  }
  // Record the pending state before answering, so the caller's next query never sees the old one.
  if (pending != 0) {
    SetState(pending);
    reply.State = pending;
  }
  ::send(client.Get(), &reply, sizeof reply, MSG_NOSIGNAL);
  // The handler runs only after the reply is sent, so the caller gets the pending state at once.
  // The state snapshot is passed as prior, so a failed stop can restore it.
  switch (pending) {
    case SERVICE_STOP_PENDING: Stop(state); break;
    case SERVICE_PAUSE_PENDING: Pause(); break;
    case SERVICE_CONTINUE_PENDING: Continue(); break;
    default: break;
  }
}

int TService::Run() {
  // A second instance run by hand fails here while another holds the lock, and Run returns 1.
  std::optional<TServiceLock> lock = AdoptStarterLock(name_);
  if (!lock) lock = TServiceLock::Acquire(name_);
  if (!lock) {
    LogEventError(name_ + ": cannot run the service: its lock file " + ServiceLockPath(name_) +
                  ": " + LastErrorReason());
    return 1;
  }
  // lock_ points into this local optional, so it is cleared before the optional goes out of scope.
  lock_ = &*lock;
  stopped_ = false;
  SetState(SERVICE_START_PENDING);

  const sigset_t stopSignals = StopSignals();
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
  // If signalfd fails, the descriptor is -1, and poll ignores an entry with a negative descriptor.
  UniqueFd signals(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
  UniqueFd control(OpenControlSocket(name_));

  int result = 1;
  if (control.Get() < 0) {
    LogEventError(name_ + ": cannot open the control socket: " + LastErrorReason());
    SetState(SERVICE_STOPPED);
  } else if (!CallHandler(OnStart, "start")) {
    SetState(SERVICE_STOPPED);
  } else {
    SetState(SERVICE_RUNNING);
    result = 0;
    while (!stopped_) {
      pollfd waits[3] = {
          {control.Get(), POLLIN, 0}, {signals.Get(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      // The one-second timeout only re-checks stopped_. A poll error, EINTR included, is treated
      // the same way.
      if (::poll(waits, 3, 1000) <= 0) continue;
      bool stopAsked = false;
      // Both stop sources are drained in the same round, so a signal together with RequestStop
      // leads to a single stop.
      if (waits[1].revents & POLLIN) stopAsked = IsStopSignal(signals.Get());
      if (waits[2].revents & POLLIN) {
        uint64_t count = 0;
        stopAsked = ::read(wakeFd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) ||
                    stopAsked;
      }
      if (stopAsked) {
        const uint32_t prior = State();
        SetState(SERVICE_STOP_PENDING);
        Stop(prior);
        // A control connection waiting in this round stays queued and is served in a later round
        // if the stop failed.
        continue;
      }
      if (waits[0].revents & POLLIN) ServeControl(control.Get());
    }
  }
  // Only a run that created the socket removes its path.
  if (control.Get() >= 0) ::unlink(ServiceControlPath(name_).c_str());
  lock_ = nullptr;
  lock->Release();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

}  // namespace ivl
