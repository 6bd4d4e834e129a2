// Where the service registry keeps its files, and the settings that bound its waits.
//
//   IVL_SERVICE_DIR      installed services, one "<name>.service" file each
//                        (default /var/lib/ironveil/services)
//                        and "<name>.log", the standard output and error of a started service
//   IVL_RUNTIME_DIR      (platform/ipc/runtime_dir.h) per-service lock/state file "svc-<name>.lock"
//   and control socket
//                        "svc-<name>.ctl" (default /run/ironveil); for an installed service, the
//                        runtime directory recorded at its install
//   IVL_SERVICE_WAIT_MS  the longest any caller waits for a service (default 180000)
//
// Names are compared without regard to case: every file name uses the lower-case name.
#pragma once

#include <sys/un.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ivl {

inline constexpr int64_t kDefaultServiceWaitMs = 180000;

// 1-80 characters of A-Z a-z 0-9 _ . -, the first a letter or digit; nothing that can
// leave the registry's folders.
bool IsValidServiceName(std::string_view name);

std::string ServiceDir();
int64_t ServiceWaitMs();

std::string ServiceConfigPath(std::string_view name);
// Where a started service's standard output and error go: beside its registry entry.
std::string ServiceLogPath(std::string_view name);
// In runtimeDir, or RuntimeDir() when it is empty.
std::string ServiceLockPath(std::string_view name, std::string_view runtimeDir = {});
std::string ServiceControlPath(std::string_view name, std::string_view runtimeDir = {});
// The socket address of ServiceControlPath; false with ERROR_INVALID_NAME when it does not fit.
bool ServiceControlAddress(std::string_view name, sockaddr_un& address,
                           std::string_view runtimeDir = {});

// Creates a missing folder (and its parents) with the given mode; false with the last error set.
bool EnsureDirectory(const std::string& path, unsigned mode);

}  // namespace ivl
