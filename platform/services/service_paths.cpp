/*
 * Derives every path the service registry uses from two roots: ServiceDir(), taken from the
 * environment with a fixed fallback, and a runtime directory that is either passed in or taken
 * from RuntimeDir(). File names always use the lower-cased service name, so "Alpha" and "alpha"
 * share one config, log, lock and control socket. Alongside the paths it validates service names,
 * reads the wait bound from the environment, packs the control path into a Unix socket address and
 * creates missing folder chains, setting the last error on failure.
 */
#include "platform/services/service_paths.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/last_error.h"
#include "platform/ipc/runtime_dir.h"

namespace ivl {

namespace {

// An unset variable and an empty one both give the fallback, so IVL_SERVICE_DIR set to "" still
// means the default folder.
std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::string(fallback);
}

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Only ASCII A-Z is folded and every other byte is kept, e.g. "Alpha.V2" becomes "alpha.v2".
std::string LowerName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// A separator is added only when dir lacks one: "/run/x" and "/run/x/" both give
// "/run/x/svc-a.lock".
std::string Join(const std::string& dir, std::string_view file) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += file;
  return path;
}

}  // namespace

// Since '/' is never accepted and the first character must be a letter or digit, ".", "..",
// ".hidden" and "-x" are all refused, and no valid name can point into another folder.
bool IsValidServiceName(std::string_view name) {
  if (name.empty() || name.size() > 80) return false;
  if (!IsAsciiAlnum(name.front())) return false;
  for (const char c : name)
    if (!(IsAsciiAlnum(c) || c == '_' || c == '.' || c == '-')) return false;
  return true;
}

std::string ServiceDir() { return EnvOr("IVL_SERVICE_DIR", "/var/lib/ironveil/services"); }

// Only a whole positive decimal counts: "5000" gives 5000, while "5000ms", "0", "-1" and a value
// too large for int64_t all fall back to kDefaultServiceWaitMs.
int64_t ServiceWaitMs() {
  const char* value = std::getenv("IVL_SERVICE_WAIT_MS");
  if (!value || !*value) return kDefaultServiceWaitMs;
  int64_t ms = 0;
  const std::string_view text(value);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (error != std::errc() || end != text.data() + text.size() || ms <= 0)
    return kDefaultServiceWaitMs;
  return ms;
}

std::string ServiceConfigPath(std::string_view name) {
  return Join(ServiceDir(), LowerName(name) + ".service");
}

std::string ServiceLogPath(std::string_view name) {
  return Join(ServiceDir(), LowerName(name) + ".log");
}

std::string ServiceLockPath(std::string_view name, std::string_view runtimeDir) {
  return Join(runtimeDir.empty() ? RuntimeDir() : std::string(runtimeDir),
              "svc-" + LowerName(name) + ".lock");
}

std::string ServiceControlPath(std::string_view name, std::string_view runtimeDir) {
  return Join(runtimeDir.empty() ? RuntimeDir() : std::string(runtimeDir),
              "svc-" + LowerName(name) + ".ctl");
}

bool ServiceControlAddress(std::string_view name, sockaddr_un& address,
                           std::string_view runtimeDir) {
  const std::string path = ServiceControlPath(name, runtimeDir);
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // The copy below includes the terminating NUL, so the path must be strictly shorter than
  // sun_path.
  if (path.size() >= sizeof address.sun_path) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool EnsureDirectory(const std::string& path, unsigned mode) {
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // The search starts before the last character, so one trailing slash is ignored. For "/a/b/c"
  // with only "/a" present, the recursion creates "/a/b" and then "/a/b/c"; EEXIST is tolerated in
  // case another process creates the same folder in between.
  const auto slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0 && !EnsureDirectory(path.substr(0, slash), mode))
    return false;
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

}  // namespace ivl
