/*
 * Keeps each installed service as a small "Key=value" text file in ServiceDir() and reads those
 * files back for queries, enumeration and uninstall. Install merges the installer's own settings
 * with the config's entries, validates the result, writes it to a hidden temporary file in the
 * same folder and hard-links it to the final name, so the final file appears only whole and only
 * once. Uninstall first drives the service to stopped through ControlService and
 * WaitServiceSettled under a single deadline, and only then unlinks the file. The service_registry
 * helpers are shared with the registry's other sources.
 */
#include "platform/services/service_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/last_error.h"
#include "base/write_all.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/services/service_paths.h"
#include "platform/services/service_registry_shared.h"

// The process environment, which ServiceSettingsFromEnvironment walks entry by entry.
extern char** environ;

namespace ivl {

namespace {

using service_registry::Clock;
using service_registry::Installed;
using service_registry::PutSetting;
using service_registry::RemainingMs;
using service_registry::SettingName;

// ReadConfigFile reads at most this many bytes and parses whatever it got, so a longer file is cut
// short rather than refused.
constexpr size_t kMaxConfigBytes = 64 * 1024;

// The file is line-based, so a CR, LF or NUL in a value could add a line of its own; e.g. the
// argument "x\nArg=/bin/sh" would read back as two arguments. The three-character view makes '\0'
// one of the searched bytes.
bool IsOneLine(const std::string& text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// Same shape as a shell variable name: "LC_ALL" passes, while "1X" and "A-B" fail.
bool IsSettingName(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  for (const char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// A bad name is reported as ERROR_INVALID_NAME. Every other failure becomes
// ERROR_INVALID_PARAMETER: a line break anywhere, an empty command line, a program path that does
// not start with '/', or an Env entry with no '=' or a bad name.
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

// One Arg line per argument and one Env line per setting, in vector order; ParseConfig rebuilds
// both vectors by appending in file order.
std::string ConfigText(const TServiceConfig& config) {
  std::string text = "Name=" + config.Name + "\nDisplayName=" + config.DisplayName +
                     "\nDescription=" + config.Description + "\n";
  for (const auto& arg : config.CommandLine) text += "Arg=" + arg + "\n";
  for (const auto& entry : config.Environment) text += "Env=" + entry + "\n";
  return text;
}

// Lines with no '=' and unknown keys are skipped, a repeated scalar key keeps its last value, and
// the value is everything after the first '=', so "Env=A=b=c" yields "A=b=c". A last line without
// a newline is still read. Only a valid Name and at least one Arg are required.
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

// With O_NOFOLLOW, a symbolic link at the path fails the open and reads as not installed. A read
// error ends the loop, and the bytes read so far are still parsed.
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

}  // namespace

namespace service_registry {

// The name is checked before any path is built from it. Any open, read or parse failure is
// reported as not installed.
std::optional<TServiceConfig> Installed(std::string_view name) {
  if (!IsValidServiceName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  auto config = ReadConfigFile(ServiceConfigPath(name));
  if (!config) SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
  return config;
}

// InstallService records exactly one IVL_RUNTIME_DIR entry through PutSetting. A config without
// one falls back to this process's RuntimeDir().
std::string RuntimeDirOf(const TServiceConfig& config) {
  for (const auto& entry : config.Environment)
    if (SettingName(entry) == "IVL_RUNTIME_DIR") return entry.substr(entry.find('=') + 1);
  return RuntimeDir();
}

// With no '=', find returns npos and the whole entry is the name.
std::string_view SettingName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The old entry is removed and the new one appended, so the replaced setting moves to the end:
// {"A=1","B=2"} with "A=3" becomes {"B=2","A=3"}. name views entry, which is moved only after its
// last use.
void PutSetting(std::vector<std::string>& settings, std::string entry) {
  const std::string_view name = SettingName(entry);
  std::erase_if(settings, [name](const std::string& e) { return SettingName(e) == name; });
  settings.push_back(std::move(entry));
}

// duration_cast truncates toward zero, and a passed deadline gives 0 rather than a negative
// timeout.
int64_t RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max<int64_t>(left.count(), 0);
}

}  // namespace service_registry

// Entries whose name or text ValidConfig would refuse are skipped here, so a stray variable cannot
// make the install fail.
std::vector<std::string> ServiceSettingsFromEnvironment() {
  std::vector<std::string> settings;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = SettingName(entry);
    // These three names are left out, so a recorded config never carries them.
    const bool ours = name.starts_with("IVL_") && name != "IVL_SERVICE_NAME" &&
                      name != "IVL_SERVICE_LOCK_FD" && name != "IVL_SVC_PROGRAM";
    const bool system = name == "PATH" || name == "TZ" || name == "LANG" || name.starts_with("LC_");
    if ((ours || system) && IsSettingName(name) && IsOneLine(std::string(entry)))
      settings.emplace_back(entry);
  }
  // Where the registry and the named objects are, as the installer sees them, even by default.
  PutSetting(settings, "IVL_RUNTIME_DIR=" + RuntimeDir());
  // Both are put even when unset, so the defaults in effect at install are recorded explicitly.
  PutSetting(settings, "IVL_SERVICE_DIR=" + ServiceDir());
  return settings;
}

// Installer settings go first and the config's own entries then replace any of the same name.
// Validation runs after the merge, so merged entries are checked too.
bool InstallService(const TServiceConfig& given) {
  TServiceConfig config = given;
  std::vector<std::string> settings = ServiceSettingsFromEnvironment();
  for (const auto& entry : given.Environment) PutSetting(settings, entry);
  config.Environment = std::move(settings);
  if (!ValidConfig(config)) return false;
  const std::string dir = ServiceDir();
  if (!EnsureDirectory(dir, 0755)) return false;
  // The temporary file sits in the destination folder, so link() stays on one filesystem. The
  // leading dot keeps EnumServices from listing it.
  std::string temp = dir + "/.install-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  // fchmod makes the file readable by others (0644) whatever mode mkostemp gave it. fsync runs
  // before the link, so the final name never points at unwritten data.
  const bool written =
      WriteAll(fd, ConfigText(config)) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  // errno is saved before close() can overwrite it.
  const int writeError = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    SetLastError(ErrnoToErrorCode(writeError));
    return false;
  }
  // link() never replaces: of two installs of one name exactly one wins, whole.
  const int linked = ::link(temp.c_str(), ServiceConfigPath(config.Name).c_str());
  // The temporary name is removed in every case; on success the config's name still refers to the
  // same file.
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
  // A single deadline bounds the second wait, so time spent in the first wait is subtracted from
  // it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(ServiceWaitMs());
  uint32_t state = WaitServiceSettled(name, ServiceWaitMs());
  // A supervisor alone is reason enough to send a stop: it covers a service that is stopped while
  // it waits to be restarted. The answer is ignored, and only the settled state decides the
  // outcome.
  if (state == SERVICE_RUNNING || state == SERVICE_PAUSED || ServiceSupervisorPid(name) > 0) {
    uint32_t answered = 0;
    ControlService(name, SERVICE_CONTROL_STOP, answered);
    state = WaitServiceSettled(name, RemainingMs(deadline));
  }
  // Any state other than stopped, including a pending one left when the time ran out, keeps the
  // service installed.
  if (state != SERVICE_STOPPED) {
    SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
    return false;
  }
  if (::unlink(ServiceConfigPath(name).c_str()) != 0) {
    // ENOENT here means the file disappeared after Installed read it.
    SetLastError(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ErrnoToErrorCode(errno));
    return false;
  }
  return true;
}

std::optional<TServiceConfig> QueryServiceConfig(std::string_view name) { return Installed(name); }

// A missing or unreadable folder yields an empty list.
std::vector<TServiceConfig> EnumServices() {
  std::vector<TServiceConfig> services;
  const std::string dir = ServiceDir();
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return services;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view file(entry->d_name);
    constexpr std::string_view kSuffix = ".service";
    // Skips "." and "..", hidden install temporaries, and a file named exactly ".service". A file
    // that fails to read or parse is left out without error.
    if (file.size() <= kSuffix.size() || file.front() == '.' || !file.ends_with(kSuffix)) continue;
    if (auto config = ReadConfigFile(dir + "/" + std::string(file))) services.push_back(*config);
  }
  ::closedir(listing);
  // Ordered by the recorded Name in byte order, so upper-case names come before lower-case ones.
  std::sort(services.begin(), services.end(),
            [](const TServiceConfig& a, const TServiceConfig& b) { return a.Name < b.Name; });
  return services;
}

}  // namespace ivl
