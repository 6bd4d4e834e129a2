#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "base/last_error.h"
#include "platform/services/control_message.h"
#include "platform/services/service_lock.h"
#include "platform/services/service_paths.h"
#include "platform/services/service_registry.h"
#include "platform/services/service_registry_shared.h"

namespace ivl {

namespace {

using service_registry::Clock;
using service_registry::EndSupervision;
using service_registry::Installed;
using service_registry::ReadSupervisor;
using service_registry::RemainingMs;
using service_registry::RuntimeDirOf;
using service_registry::SupervisorPid;
using service_registry::TSupervisorRecord;

bool IsPending(uint32_t state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
         state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
}

// A connected control socket, or -1 with the last error.
int ConnectControl(std::string_view name, const std::string& runtimeDir,
                   Clock::time_point deadline) {
  sockaddr_un address{};
  if (!ServiceControlAddress(name, address, runtimeDir)) return -1;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      SetLastErrorFromErrno();
      return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    const int error = errno;
    ::close(fd);
    if (error != EAGAIN && error != EINTR) {
      // Nobody listens: the service is gone, or still starting.
      SetLastError(QueryServiceState(name) == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE
                                                              : ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
      return -1;
    }
    if (Clock::now() >= deadline) {
      SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

const char* ServiceStateName(uint32_t state) {
  switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "start pending";
    case SERVICE_STOP_PENDING: return "stop pending";
    case SERVICE_RUNNING: return "running";
    case SERVICE_CONTINUE_PENDING: return "continue pending";
    case SERVICE_PAUSE_PENDING: return "pause pending";
    case SERVICE_PAUSED: return "paused";
    default: return "unknown";
  }
}

bool ControlService(std::string_view name, uint32_t control, uint32_t& state) {
  state = 0;
  const auto config = Installed(name);
  if (!config) return false;
  if (control < SERVICE_CONTROL_STOP || control > SERVICE_CONTROL_INTERROGATE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  bool pauseEnded = false;
  if (control == SERVICE_CONTROL_STOP) {
    const std::string runtimeDir = RuntimeDirOf(*config);
    // A supervisor that would start the stopped service again is what such a stop stops; one
    // already ending after an earlier stop leaves nothing to stop.
    const bool ending = ReadSupervisor(name, runtimeDir).ending;
    const bool told = EndSupervision(name, runtimeDir);
    pauseEnded = told && !ending;
    // Told, it notes that it is ending, or ends, before this stop goes on: a stop that comes
    // after this one then finds nothing left to stop, however late the supervisor ran.
    const auto noted = Clock::now() + std::chrono::milliseconds(std::min<int64_t>(
                                          1000, std::max<int64_t>(ServiceWaitMs(), 0)));
    while (told && Clock::now() < noted) {
      const TSupervisorRecord record = ReadSupervisor(name, runtimeDir);
      if (record.pid <= 0 || record.ending) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A supervisor told while it starts the service again ends only once that service ends:
    // the state read below is then that service's (start pending: refused, as for any start).
    const auto until = Clock::now() + std::chrono::milliseconds(ServiceWaitMs());
    while (ReadServiceLockState(name, runtimeDir) == SERVICE_STOPPED &&
           SupervisorPid(name, runtimeDir) > 0 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  state = QueryServiceState(name);
  if (state == SERVICE_STOPPED) {
    if (pauseEnded) {
      // Stopped while its supervisor paused before starting it again: the stop is what ended
      // that supervisor, so it did what it was asked; one that has not ended did not answer.
      if (ServiceSupervisorPid(name) == 0) return true;
      SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
      return false;
    }
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return false;
  }
  if (control != SERVICE_CONTROL_INTERROGATE && state != SERVICE_RUNNING &&
      state != SERVICE_PAUSED) {
    SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    return false;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(ServiceWaitMs());
  const int fd = ConnectControl(name, RuntimeDirOf(*config), deadline);
  if (fd < 0) return false;
  TServiceControlRequest request;
  request.Control = control;
  bool ok =
      ::send(fd, &request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request);
  TServiceControlReply reply;
  if (ok) {
    pollfd wait{fd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&wait, 1, static_cast<int>(std::min<int64_t>(RemainingMs(deadline), 1 << 30)));
    } while (ready < 0 && errno == EINTR && Clock::now() < deadline);
    ok = ready > 0 && ::recv(fd, &reply, sizeof reply, 0) == static_cast<ssize_t>(sizeof reply);
  }
  ::close(fd);
  if (!ok) {
    SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
    return false;
  }
  state = reply.State;
  if (reply.Result != 0) {
    SetLastError(reply.Result);
    return false;
  }
  return true;
}

uint32_t QueryServiceState(std::string_view name) {
  const auto config = Installed(name);
  if (!config) return 0;
  return ReadServiceLockState(name, RuntimeDirOf(*config));
}

uint32_t WaitServiceSettled(std::string_view name, int64_t timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0));
  for (;;) {
    const uint32_t state = QueryServiceState(name);
    if (!IsPending(state) || Clock::now() >= deadline) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace ivl
