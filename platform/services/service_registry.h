// The service registry: what is installed, one small file per service in ServiceDir(), and the
// calls that start, control and query services. Every call sets the last error when it fails:
//   ERROR_INVALID_NAME              a name that IsValidServiceName refuses
//   ERROR_INVALID_PARAMETER         a config with a line break, or a program that is not an
//                                   absolute path; an unknown control
//   ERROR_SERVICE_EXISTS            install of a name already installed
//   ERROR_SERVICE_DOES_NOT_EXIST    any call on a name not installed
//   ERROR_SERVICE_ALREADY_RUNNING   start of a service that is not stopped
//   ERROR_SERVICE_NOT_ACTIVE        a control to a stopped service
//   ERROR_SERVICE_CANNOT_ACCEPT_CTRL a control while the service is changing state, or a pause
//                                   to a service that does not pause
//   ERROR_SERVICE_REQUEST_TIMEOUT   the service did not answer within ServiceWaitMs()
// A service is started with the settings recorded at its install (TServiceConfig::Environment),
// not with the starter's environment; its lock and control socket are in the runtime directory
// recorded there. Its standard output and error go to ServiceLogPath(name).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/service_types.h"

namespace ivl {

// Records config with the installer's settings (ServiceSettingsFromEnvironment) under the
// config's own Environment entries.
bool InstallService(const TServiceConfig& config);
// The settings of this process a service needs: every IVL_* variable (the service's start
// variables aside), PATH, TZ, LANG and LC_*, and IVL_RUNTIME_DIR and IVL_SERVICE_DIR as they are
// in effect here (defaults included). "NAME=value" each.
std::vector<std::string> ServiceSettingsFromEnvironment();
// Stops the service first when it runs (waiting at most ServiceWaitMs()), then removes it; a
// service that does not stop stays installed (ERROR_SERVICE_REQUEST_TIMEOUT).
bool UninstallService(std::string_view name);
std::optional<TServiceConfig> QueryServiceConfig(std::string_view name);
// Every installed service, ordered by name.
std::vector<TServiceConfig> EnumServices();

// Starts the service's program detached; returns once it runs, in SERVICE_START_PENDING or
// later. It reports SERVICE_RUNNING once its start handler succeeded. The program runs under a
// detached "ivl-svc supervise", which starts it again when it ends without a stop: the ivl-svc
// named by IVL_SVC_PROGRAM, else the one beside the calling program; without either the
// service runs unsupervised.
bool StartService(std::string_view name);
// Starts the service as StartService does, but as a child of the caller (in a session of its
// own), for a supervisor that waits for it and starts it again when it dies: its pid.
std::optional<pid_t> StartServiceChild(std::string_view name);
// A supervisor holds the lock of "svc-<name>.supervisor" in the service's runtime directory,
// its pid in the file, for its whole life. TakeServiceSupervision takes it (the descriptor that
// holds it), or nothing with ERROR_SERVICE_ALREADY_RUNNING while another supervisor has it.
std::optional<int> TakeServiceSupervision(std::string_view name);
// The pid of the service's supervisor; 0 when none runs.
pid_t ServiceSupervisorPid(std::string_view name);
// Told by a supervisor, on the descriptor TakeServiceSupervision gave it, that it pauses until
// At before it starts its ended service again; nothing: it pauses no more.
bool RecordServiceRestart(int supervision, std::optional<std::chrono::steady_clock::time_point> at);
// Told by a supervisor that it was told to stop: it starts the service no more.
bool RecordServiceEnding(int supervision);
// While the service is stopped and its supervisor pauses before starting it again: the time left
// until it does (zero when due). Nothing otherwise.
std::optional<std::chrono::milliseconds> ServiceRestartPause(std::string_view name);
// Sends a control and returns the state the service answered with, usually the pending state
// on the way to the one asked for (SERVICE_STOP_PENDING for stop). A stop ends the service's
// supervision first, even while the service is stopped awaiting its restart: such a stop
// succeeds, with State SERVICE_STOPPED, once the supervisor has ended. Accepted only in
// SERVICE_RUNNING or SERVICE_PAUSED; interrogate in any state but stopped.
bool ControlService(std::string_view name, uint32_t control, uint32_t& state);
// The current state; 0 when the service is not installed. A service whose process has ended,
// crashed or not, reads SERVICE_STOPPED.
uint32_t QueryServiceState(std::string_view name);
// Polls until the service reports a state that is not pending (stopped, running, paused) and
// returns it; at most TimeoutMs, after which it returns the pending state last seen (0 when the
// service is not installed).
uint32_t WaitServiceSettled(std::string_view name, int64_t timeoutMs);

}  // namespace ivl
