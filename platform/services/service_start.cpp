#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/last_error.h"
#include "base/program_path.h"
#include "base/unique_fd.h"
#include "platform/services/process_spawn.h"
#include "platform/services/service_lock.h"
#include "platform/services/service_paths.h"
#include "platform/services/service_registry.h"
#include "platform/services/service_registry_shared.h"

extern char** environ;

namespace ivl {

namespace {

using service_registry::Installed;
using service_registry::PutSetting;
using service_registry::RuntimeDirOf;

// What a started service gets: the recorded settings, never the starter's environment.
std::vector<std::string> StartEnvironment(const TServiceConfig& config) {
  std::vector<std::string> env{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
  // An entry written before settings were recorded: the starter's own, as then.
  for (auto& entry :
       config.Environment.empty() ? ServiceSettingsFromEnvironment() : config.Environment)
    PutSetting(env, entry);
  PutSetting(env, "IVL_SERVICE_NAME=" + config.Name);
  PutSetting(env, "IVL_SERVICE_LOCK_FD=3");
  return env;
}

// The ivl-svc that supervises started services; empty when there is none to run.
std::string SupervisorProgram() {
  if (const char* given = std::getenv("IVL_SVC_PROGRAM"); given && *given == '/') return given;
  const std::string folder = ProgramFolder();
  if (folder.empty()) return {};
  std::string beside = folder + "ivl-svc";
  return ::access(beside.c_str(), X_OK) == 0 ? beside : std::string();
}

bool StartUnsupervised(const TServiceConfig& config) {
  // The lock is ours until the program holds it: from here the service reads start pending,
  // and it reads stopped again as soon as the program ends, however early.
  auto lock = TServiceLock::Acquire(config.Name, RuntimeDirOf(config));
  if (!lock) return false;
  // Its standard output and error, the error log where there is no system log, are kept.
  UniqueFd log(::open(ServiceLogPath(config.Name).c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640));
  return SpawnDetached(config.CommandLine, lock->Fd(), StartEnvironment(config), log.Get());
}

}  // namespace

bool StartService(std::string_view name) {
  const auto config = Installed(name);
  if (!config) return false;
  const std::string supervisor = SupervisorProgram();
  if (supervisor.empty()) return StartUnsupervised(*config);
  if (ReadServiceLockState(name, RuntimeDirOf(*config)) != SERVICE_STOPPED) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return false;
  }
  // The supervisor reports on descriptor 3 how its first start went: 0 once the service runs.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  UniqueFd reader(report[0]);
  std::vector<std::string> environment;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) environment.emplace_back(*e);
  UniqueFd log(::open(ServiceLogPath(name).c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640));
  const bool spawned = SpawnDetached({supervisor, "supervise", config->Name, "--detached"},
                                     report[1], environment, log.Get());
  ::close(report[1]);
  if (!spawned) return false;
  uint32_t result = 0;
  ssize_t n;
  do {
    n = ::read(reader.Get(), &result, sizeof result);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof result)) result = ERROR_SERVICE_REQUEST_TIMEOUT;
  if (result != 0) {
    SetLastError(result);
    return false;
  }
  return true;
}

std::optional<pid_t> StartServiceChild(std::string_view name) {
  const auto config = Installed(name);
  if (!config) return std::nullopt;
  auto lock = TServiceLock::Acquire(name, RuntimeDirOf(*config));
  if (!lock) return std::nullopt;
  UniqueFd log(::open(ServiceLogPath(name).c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640));
  return SpawnChild(config->CommandLine, lock->Fd(), StartEnvironment(*config), log.Get());
}

}  // namespace ivl
