// What the service registry's files share: the installed config as read back, the settings
// entries, and the supervisor's file as read. For the registry's own sources alone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/service_types.h"

namespace ivl::service_registry {

using Clock = std::chrono::steady_clock;

// The config of an installed service; last error ERROR_SERVICE_DOES_NOT_EXIST otherwise.
std::optional<TServiceConfig> Installed(std::string_view name);
// The runtime directory the service was installed with: its lock and control socket are there.
std::string RuntimeDirOf(const TServiceConfig& config);

std::string_view SettingName(std::string_view entry);
// Entry in place of any of the same name.
void PutSetting(std::vector<std::string>& settings, std::string entry);

// Milliseconds until Deadline, zero once it has passed.
int64_t RemainingMs(Clock::time_point deadline);

struct TSupervisorRecord {
  pid_t pid = 0;
  std::optional<Clock::time_point> restartAt;
  bool ending = false;  // told to stop: it starts the service no more
};

// What the supervisor's file says; nothing (pid 0) when no supervisor holds it.
TSupervisorRecord ReadSupervisor(std::string_view name, const std::string& runtimeDir);
pid_t SupervisorPid(std::string_view name, const std::string& runtimeDir);
// Tells the supervisor that the service is being stopped: it starts it no more and ends. Whether
// there was one to tell.
bool EndSupervision(std::string_view name, const std::string& runtimeDir);

}  // namespace ivl::service_registry
