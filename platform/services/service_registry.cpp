#include "platform/services/service_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/last_error.h"
#include "base/program_path.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/services/control_message.h"
#include "platform/services/process_spawn.h"
#include "platform/services/service_lock.h"
#include "platform/services/service_paths.h"

extern char** environ;

namespace ivl {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxConfigBytes = 64 * 1024;

bool IsOneLine(const std::string& text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

bool IsSettingName(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  for (const char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

std::string_view SettingName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Entry in place of any of the same name.
void PutSetting(std::vector<std::string>& settings, std::string entry) {
  const std::string_view name = SettingName(entry);
  std::erase_if(settings, [name](const std::string& e) { return SettingName(e) == name; });
  settings.push_back(std::move(entry));
}

bool ValidConfig(const TServiceConfig& config) {
  if (!IsValidServiceName(config.Name)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  bool ok = IsOneLine(config.DisplayName) && IsOneLine(config.Description) &&
            !config.CommandLine.empty() && !config.CommandLine.front().empty() &&
            config.CommandLine.front().front() == '/';
  for (const auto& arg : config.CommandLine) ok = ok && IsOneLine(arg);
  for (const auto& entry : config.Environment)
    ok = ok && IsOneLine(entry) && entry.find('=') != std::string::npos &&
         IsSettingName(SettingName(entry));
  if (!ok) SetLastError(ERROR_INVALID_PARAMETER);
  return ok;
}

std::string ConfigText(const TServiceConfig& config) {
  std::string text = "Name=" + config.Name + "\nDisplayName=" + config.DisplayName +
                     "\nDescription=" + config.Description + "\n";
  for (const auto& arg : config.CommandLine) text += "Arg=" + arg + "\n";
  for (const auto& entry : config.Environment) text += "Env=" + entry + "\n";
  return text;
}

std::optional<TServiceConfig> ParseConfig(std::string_view text) {
  TServiceConfig config;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string value(line.substr(eq + 1));
    if (key == "Name")
      config.Name = value;
    else if (key == "DisplayName")
      config.DisplayName = value;
    else if (key == "Description")
      config.Description = value;
    else if (key == "Arg")
      config.CommandLine.push_back(value);
    else if (key == "Env" && value.find('=') != std::string::npos)
      config.Environment.push_back(value);
  }
  if (!IsValidServiceName(config.Name) || config.CommandLine.empty()) return std::nullopt;
  return config;
}

std::optional<TServiceConfig> ReadConfigFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text(kMaxConfigBytes, '\0');
  size_t used = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    if (used == text.size()) break;
  }
  ::close(fd);
  text.resize(used);
  return ParseConfig(text);
}

// The config of an installed service; last error ERROR_SERVICE_DOES_NOT_EXIST otherwise.
std::optional<TServiceConfig> Installed(std::string_view name) {
  if (!IsValidServiceName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  auto config = ReadConfigFile(ServiceConfigPath(name));
  if (!config) SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
  return config;
}

// The runtime directory the service was installed with: its lock and control socket are there.
std::string RuntimeDirOf(const TServiceConfig& config) {
  for (const auto& entry : config.Environment)
    if (SettingName(entry) == "IVL_RUNTIME_DIR") return entry.substr(entry.find('=') + 1);
  return RuntimeDir();
}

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

int64_t RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max<int64_t>(left.count(), 0);
}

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

std::string SupervisorLockPath(std::string_view name, const std::string& runtimeDir) {
  const std::string lock = ServiceLockPath(name, runtimeDir);
  return lock.substr(0, lock.size() - std::string_view(".lock").size()) + ".supervisor";
}

// The ivl-svc that supervises started services; empty when there is none to run.
std::string SupervisorProgram() {
  if (const char* given = std::getenv("IVL_SVC_PROGRAM"); given && *given == '/') return given;
  const std::string folder = ProgramFolder();
  if (folder.empty()) return {};
  std::string beside = folder + "ivl-svc";
  return ::access(beside.c_str(), X_OK) == 0 ? beside : std::string();
}

// The supervisor's file: its pid on the first line, then, once it has paused before a restart,
// "restart-at " and the time of that restart (milliseconds of the monotonic clock, which every
// process shares; 0: it does not pause) in a fixed width, so that every rewrite is one write of
// the same length; once it was told to stop, "ending-at  " and the time it was told.
constexpr std::string_view kRestartAt = "restart-at ";
constexpr std::string_view kEndingAt = "ending-at  ";
constexpr size_t kRestartDigits = 20;
static_assert(kRestartAt.size() == kEndingAt.size());

struct TSupervisorRecord {
  pid_t pid = 0;
  std::optional<Clock::time_point> restartAt;
  bool ending = false;  // told to stop: it starts the service no more
};

TSupervisorRecord ReadSupervisor(std::string_view name, const std::string& runtimeDir) {
  UniqueFd fd(
      ::open(SupervisorLockPath(name, runtimeDir).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.Get() < 0 || ::flock(fd.Get(), LOCK_SH | LOCK_NB) == 0) return {};
  // Held: the supervisor writes its pid right after taking the lock.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char text[64] = {};
    const ssize_t n = ::pread(fd.Get(), text, sizeof text - 1, 0);
    const std::string_view read(text, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t end = read.find('\n');
    if (end != std::string_view::npos) {
      TSupervisorRecord record{static_cast<pid_t>(std::strtol(text, nullptr, 10)), std::nullopt};
      const std::string_view rest = read.substr(end + 1);
      if (rest.size() == kRestartAt.size() + kRestartDigits + 1 && rest.starts_with(kRestartAt) &&
          rest.back() == '\n') {
        const long long at = std::strtoll(rest.data() + kRestartAt.size(), nullptr, 10);
        if (at > 0) record.restartAt = Clock::time_point(std::chrono::milliseconds(at));
      }
      record.ending = rest.starts_with(kEndingAt);
      return record;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

pid_t SupervisorPid(std::string_view name, const std::string& runtimeDir) {
  return ReadSupervisor(name, runtimeDir).pid;
}

// Tells the supervisor that the service is being stopped: it starts it no more and ends. Whether
// there was one to tell.
bool EndSupervision(std::string_view name, const std::string& runtimeDir) {
  const pid_t pid = SupervisorPid(name, runtimeDir);
  return pid > 0 && ::kill(pid, SIGUSR1) == 0;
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

std::vector<std::string> ServiceSettingsFromEnvironment() {
  std::vector<std::string> settings;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = SettingName(entry);
    const bool ours = name.starts_with("IVL_") && name != "IVL_SERVICE_NAME" &&
                      name != "IVL_SERVICE_LOCK_FD" && name != "IVL_SVC_PROGRAM";
    const bool system = name == "PATH" || name == "TZ" || name == "LANG" || name.starts_with("LC_");
    if ((ours || system) && IsSettingName(name) && IsOneLine(std::string(entry)))
      settings.emplace_back(entry);
  }
  // Where the registry and the named objects are, as the installer sees them, even by default.
  PutSetting(settings, "IVL_RUNTIME_DIR=" + RuntimeDir());
  PutSetting(settings, "IVL_SERVICE_DIR=" + ServiceDir());
  return settings;
}

bool InstallService(const TServiceConfig& given) {
  TServiceConfig config = given;
  std::vector<std::string> settings = ServiceSettingsFromEnvironment();
  for (const auto& entry : given.Environment) PutSetting(settings, entry);
  config.Environment = std::move(settings);
  if (!ValidConfig(config)) return false;
  const std::string dir = ServiceDir();
  if (!EnsureDirectory(dir, 0755)) return false;
  std::string temp = dir + "/.install-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  const bool written =
      WriteAll(fd, ConfigText(config)) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  const int writeError = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    SetLastError(ErrnoToErrorCode(writeError));
    return false;
  }
  // link() never replaces: of two installs of one name exactly one wins, whole.
  const int linked = ::link(temp.c_str(), ServiceConfigPath(config.Name).c_str());
  const int linkError = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    SetLastError(linkError == EEXIST ? ERROR_SERVICE_EXISTS : ErrnoToErrorCode(linkError));
    return false;
  }
  return true;
}

bool UninstallService(std::string_view name) {
  if (!Installed(name)) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ServiceWaitMs());
  uint32_t state = WaitServiceSettled(name, ServiceWaitMs());
  if (state == SERVICE_RUNNING || state == SERVICE_PAUSED || ServiceSupervisorPid(name) > 0) {
    uint32_t answered = 0;
    ControlService(name, SERVICE_CONTROL_STOP, answered);
    state = WaitServiceSettled(name, RemainingMs(deadline));
  }
  if (state != SERVICE_STOPPED) {
    SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
    return false;
  }
  if (::unlink(ServiceConfigPath(name).c_str()) != 0) {
    SetLastError(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ErrnoToErrorCode(errno));
    return false;
  }
  return true;
}

std::optional<TServiceConfig> QueryServiceConfig(std::string_view name) { return Installed(name); }

std::vector<TServiceConfig> EnumServices() {
  std::vector<TServiceConfig> services;
  const std::string dir = ServiceDir();
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return services;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view file(entry->d_name);
    constexpr std::string_view kSuffix = ".service";
    if (file.size() <= kSuffix.size() || file.front() == '.' || !file.ends_with(kSuffix)) continue;
    if (auto config = ReadConfigFile(dir + "/" + std::string(file))) services.push_back(*config);
  }
  ::closedir(listing);
  std::sort(services.begin(), services.end(),
            [](const TServiceConfig& a, const TServiceConfig& b) { return a.Name < b.Name; });
  return services;
}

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

std::optional<int> TakeServiceSupervision(std::string_view name) {
  const auto config = Installed(name);
  if (!config) return std::nullopt;
  const std::string runtimeDir = RuntimeDirOf(*config);
  if (EnsureRuntimeDir(runtimeDir).empty()) return std::nullopt;
  UniqueFd fd(::open(SupervisorLockPath(name, runtimeDir).c_str(),
                     O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640));
  if (fd.Get() < 0) {
    SetLastErrorFromErrno();
    return std::nullopt;
  }
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    SetLastError(errno == EWOULDBLOCK ? ERROR_SERVICE_ALREADY_RUNNING : ErrnoToErrorCode(errno));
    return std::nullopt;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.Get(), 0) != 0 ||
      ::pwrite(fd.Get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    SetLastErrorFromErrno();
    return std::nullopt;
  }
  return fd.Release();
}

pid_t ServiceSupervisorPid(std::string_view name) {
  const auto config = Installed(name);
  return config ? SupervisorPid(name, RuntimeDirOf(*config)) : 0;
}

namespace {

bool WriteSupervisorRecord(int supervision, std::string_view tag, Clock::time_point at,
                           bool atAll) {
  const long long ms =
      atAll ? std::max<long long>(
                  1, std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch())
                         .count())
            : 0;
  char digits[kRestartDigits + 1];
  std::snprintf(digits, sizeof digits, "%0*lld", static_cast<int>(kRestartDigits), ms);
  const std::string text = std::to_string(::getpid()) + "\n" + std::string(tag) + digits + "\n";
  if (::pwrite(supervision, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

}  // namespace

bool RecordServiceRestart(int supervision,
                          std::optional<std::chrono::steady_clock::time_point> at) {
  return WriteSupervisorRecord(supervision, kRestartAt, at.value_or(Clock::time_point()),
                               at.has_value());
}

bool RecordServiceEnding(int supervision) {
  return WriteSupervisorRecord(supervision, kEndingAt, Clock::now(), true);
}

std::optional<std::chrono::milliseconds> ServiceRestartPause(std::string_view name) {
  const auto config = Installed(name);
  if (!config) return std::nullopt;
  const std::string runtimeDir = RuntimeDirOf(*config);
  const TSupervisorRecord supervisor = ReadSupervisor(name, runtimeDir);
  if (supervisor.pid <= 0 || !supervisor.restartAt ||
      ReadServiceLockState(name, runtimeDir) != SERVICE_STOPPED)
    return std::nullopt;
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(
                                                    *supervisor.restartAt - Clock::now()));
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
