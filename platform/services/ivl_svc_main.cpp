// ivl-svc: installs, removes, starts, stops, pauses, continues and queries services of the
// service registry from a shell. Every wait is bounded by IVL_SERVICE_WAIT_MS.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/last_error.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/services/event_log.h"
#include "platform/services/process_spawn.h"
#include "platform/services/restart_backoff.h"
#include "platform/services/service_paths.h"
#include "platform/services/service_registry.h"

namespace {

using namespace ivl;

constexpr const char* kUsage =
    "usage: ivl-svc install <name> [--display-name TEXT] [--description TEXT] -- <program> "
    "[args...]\n"
    "       ivl-svc uninstall|start|stop|pause|continue|query|supervise <name>\n"
    "       ivl-svc list\n"
    "install records the settings in effect (IVL_RUNTIME_DIR, IVL_SERVICE_DIR, every other IVL_*\n"
    "variable, PATH, TZ, LANG, LC_*); start runs the service with them, its standard output and\n"
    "error appended to <name>.log beside the registry entries (IVL_SERVICE_DIR), under a detached\n"
    "supervisor that starts it again when it ends without a stop. supervise is that supervisor in\n"
    "the foreground (the systemd unit's way); stop ends it too.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Failed(uint32_t code) {
  // The system's text on a line of its own, ended as a terminal expects.
  std::fprintf(stderr, "System error %u has occurred.\n%s.\n", code, SysErrorReason(code).c_str());
  return 1;
}

std::string DisplayName(std::string_view name) {
  const auto config = QueryServiceConfig(name);
  return config && !config->DisplayName.empty() ? config->DisplayName : std::string(name);
}

// An absolute path for the program: a path is made absolute, a bare name is looked up in PATH.
std::string ResolveProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    char resolved[PATH_MAX];
    return ::realpath(program.c_str(), resolved) ? std::string(resolved) : std::string();
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string candidate = std::string(dirs.substr(0, colon)) + "/" + program;
    if (!candidate.empty() && candidate.front() == '/' && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return {};
}

int Install(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  TServiceConfig config;
  config.Name = args[0];
  size_t i = 1;
  for (; i < args.size(); ++i) {
    if (args[i] == "--") {
      ++i;
      break;
    }
    if (i + 1 >= args.size()) return Usage();
    if (args[i] == "--display-name")
      config.DisplayName = args[++i];
    else if (args[i] == "--description")
      config.Description = args[++i];
    else
      return Usage();
  }
  if (i >= args.size()) return Usage();
  config.CommandLine.assign(args.begin() + static_cast<long>(i), args.end());
  config.CommandLine[0] = ResolveProgram(config.CommandLine[0]);
  if (config.CommandLine[0].empty()) {
    std::fprintf(stderr, "Cannot find the program \"%s\".\n", args[i].c_str());
    return 1;
  }
  if (config.DisplayName.empty()) config.DisplayName = config.Name;
  // The settings are recorded for every start: a group that does not exist is refused now.
  if (const std::string problem = ObjectGroupError(); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  if (!InstallService(config)) return Failed(GetLastError());
  std::printf("The %s service was installed successfully.\n", config.DisplayName.c_str());
  return 0;
}

int Uninstall(const std::string& name) {
  const std::string display = DisplayName(name);
  if (!UninstallService(name)) return Failed(GetLastError());
  std::printf("The %s service was removed successfully.\n", display.c_str());
  return 0;
}

int Start(const std::string& name) {
  const std::string display = DisplayName(name);
  if (!StartService(name)) return Failed(GetLastError());
  std::printf("The %s service is starting.\n", display.c_str());
  const uint32_t state = WaitServiceSettled(name, ServiceWaitMs());
  if (state == SERVICE_RUNNING) {
    std::printf("The %s service was started successfully.\n", display.c_str());
    return 0;
  }
  if (state == SERVICE_STOPPED) {
    std::fprintf(stderr, "The %s service could not be started; its messages are in %s\n",
                 display.c_str(), ServiceLogPath(name).c_str());
    return 1;
  }
  return Failed(ERROR_SERVICE_REQUEST_TIMEOUT);
}

// Stop, pause or continue, then wait for the state the control leads to.
int Control(const std::string& name, uint32_t control, uint32_t target, const char* doing,
            const char* done) {
  const std::string display = DisplayName(name);
  // A service that is still changing state cannot take a control yet; let it settle first.
  WaitServiceSettled(name, ServiceWaitMs());
  uint32_t state = 0;
  if (!ControlService(name, control, state)) return Failed(GetLastError());
  if (state != target) std::printf("The %s service is %s.\n", display.c_str(), doing);
  state = WaitServiceSettled(name, ServiceWaitMs());
  if (state == target) {
    std::printf("The %s service was %s successfully.\n", display.c_str(), done);
    return 0;
  }
  if (state == SERVICE_STOPPED || state == SERVICE_RUNNING || state == SERVICE_PAUSED) {
    std::fprintf(stderr, "The %s service could not be %s; it is %s.\n", display.c_str(), done,
                 ServiceStateName(state));
    return 1;
  }
  return Failed(ERROR_SERVICE_REQUEST_TIMEOUT);
}

// Takes the service's supervision. Another supervisor whose service stays stopped (pausing
// before a restart, or ending) is asked to end and waited for; one whose service runs, or is
// being started by it (a start beside ours), is left alone.
std::optional<int> TakeSupervision(const std::string& name) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ServiceWaitMs());
  const auto settle = Clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    if (const auto held = TakeServiceSupervision(name)) return held;
    if (GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) return std::nullopt;
    if (QueryServiceState(name) != SERVICE_STOPPED) return std::nullopt;
    if (Clock::now() >= deadline) {
      SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
      return std::nullopt;
    }
    if (const pid_t other = ServiceSupervisorPid(name); other > 0 && Clock::now() >= settle)
      ::kill(other, SIGUSR1);
    ::usleep(10 * 1000);
  }
}

// Runs the service as a child and starts it again, with a growing pause, whenever it ends
// without having been stopped (killed, crashed, a start that failed after a crash); returns
// once it ends after a stop ("ivl-svc stop", which sends SIGUSR1 here first, or a stop signal
// to this process, passed on). The one process a systemd unit runs for the service; "ivl-svc
// start" runs it detached (Report: descriptor 3, told how the first start went).
int Supervise(const std::string& name, bool report) {
  auto tell = [report](uint32_t result) {
    if (!report) return;
    [[maybe_unused]] const ssize_t n = ::write(3, &result, sizeof result);
    ::close(3);
  };
  sigset_t stops;
  sigemptyset(&stops);
  // SIGUSR1: the service is being stopped by its control; start it no more.
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&stops, s);
  ::sigprocmask(SIG_BLOCK, &stops, nullptr);
  const std::optional<int> supervision = TakeSupervision(name);
  if (!supervision) {
    const uint32_t error = GetLastError();
    tell(error);
    return Failed(error);
  }
  using Clock = std::chrono::steady_clock;
  TRestartBackoff backoff;
  bool first = true;
  bool stopping = false;
  const timespec tick{0, 100 * 1000 * 1000};
  for (;;) {
    const std::optional<pid_t> child = StartServiceChild(name);
    // The service holds its lock from here (or failed): no pause to tell of any more.
    if (!first) RecordServiceRestart(*supervision, std::nullopt);
    if (!child) {
      const uint32_t error = GetLastError();
      if (first) {
        tell(error);
        return Failed(error);
      }
      LogEventError("ivl-svc: the service " + name +
                    " cannot be started again: " + LastErrorReason());
      // Removed, or started by other means: nothing is left to supervise.
      if (error == ERROR_SERVICE_DOES_NOT_EXIST || error == ERROR_SERVICE_ALREADY_RUNNING) return 1;
    }
    if (first) tell(0);
    const auto started = Clock::now();
    int status = 0;
    while (child) {
      const pid_t done = ::waitpid(*child, &status, WNOHANG);
      if (done == *child) break;
      const int signal = ::sigtimedwait(&stops, nullptr, &tick);
      if (signal > 0 && !stopping) {
        stopping = true;
        // A stop that comes after this one finds nothing left to stop.
        RecordServiceEnding(*supervision);
        if (signal != SIGUSR1) ::kill(*child, SIGTERM);  // the service stops as on the stop control
      }
    }
    first = false;
    // A stop, by control or signal, ends the service with status 0.
    if (stopping || (child && WIFEXITED(status) && WEXITSTATUS(status) == 0)) return 0;
    const std::chrono::milliseconds pause = backoff.Next(Clock::now() - started);
    if (child)
      LogEventError("ivl-svc: the service " + name + " ended without being stopped (" +
                    ProcessEndText(status) + "); it is started again in " +
                    std::to_string(pause.count()) + " ms");
    // "ivl-svc query" tells the pause from a stop.
    const auto until = Clock::now() + pause;
    RecordServiceRestart(*supervision, until);
    while (Clock::now() < until) {
      if (::sigtimedwait(&stops, nullptr, &tick) > 0) return 0;
    }
  }
}

// The state's name; for a service stopped while its supervisor pauses before starting it again,
// that it restarts and when.
std::string StateText(const std::string& name, uint32_t state) {
  std::string text = ServiceStateName(state);
  if (state != SERVICE_STOPPED) return text;
  const auto pause = ServiceRestartPause(name);
  if (!pause) return text;
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(*pause).count();
  return text + ", restarting " + (seconds > 0 ? "in " + std::to_string(seconds) + " s" : "now");
}

int Query(const std::string& name) {
  const uint32_t state = QueryServiceState(name);
  if (state == 0) return Failed(GetLastError());
  std::printf("%s %u %s\n", name.c_str(), state, StateText(name, state).c_str());
  return 0;
}

int List() {
  for (const auto& config : EnumServices()) {
    const uint32_t state = QueryServiceState(config.Name);
    std::printf("%-24s %-16s %s\n", config.Name.c_str(), StateText(config.Name, state).c_str(),
                config.DisplayName.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string verb = args.front();
  args.erase(args.begin());
  if (verb == "install") return Install(args);
  if (verb == "list") return args.empty() ? List() : Usage();
  // "supervise NAME --detached" is how "ivl-svc start" runs the supervisor.
  if (verb == "supervise" && args.size() == 2 && args[1] == "--detached")
    return Supervise(args[0], true);
  if (args.size() != 1) return Usage();
  const std::string& name = args.front();
  if (verb == "uninstall") return Uninstall(name);
  if (verb == "start") return Start(name);
  if (verb == "stop")
    return Control(name, SERVICE_CONTROL_STOP, SERVICE_STOPPED, "stopping", "stopped");
  if (verb == "pause")
    return Control(name, SERVICE_CONTROL_PAUSE, SERVICE_PAUSED, "pausing", "paused");
  if (verb == "continue")
    return Control(name, SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING, "continuing", "continued");
  if (verb == "query") return Query(name);
  if (verb == "supervise") return Supervise(name, false);
  return Usage();
}
