// Values shared by the service registry, the service framework and their callers: the states
// a service reports, the controls it accepts, and what is registered for an installed service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ivl {

// Service states, with the classic numbers callers compare against.
enum ServiceState : uint32_t {
  SERVICE_STOPPED = 1,
  SERVICE_START_PENDING = 2,
  SERVICE_STOP_PENDING = 3,
  SERVICE_RUNNING = 4,
  SERVICE_CONTINUE_PENDING = 5,
  SERVICE_PAUSE_PENDING = 6,
  SERVICE_PAUSED = 7,
};

// Controls sent to a running service.
enum ServiceControl : uint32_t {
  SERVICE_CONTROL_STOP = 1,
  SERVICE_CONTROL_PAUSE = 2,
  SERVICE_CONTROL_CONTINUE = 3,
  SERVICE_CONTROL_INTERROGATE = 4,
};

// "stopped", "running", ... ; "unknown" for any other number.
const char* ServiceStateName(uint32_t state);

// One installed service.
struct TServiceConfig {
  std::string Name;         // 1-80 of A-Z a-z 0-9 _ . -, starting with a letter or digit
  std::string DisplayName;  // one line of text
  std::string Description;  // one line of text
  // Program (absolute path) and its arguments; started directly, never through a shell.
  std::vector<std::string> CommandLine;
  // "NAME=value": the settings the service is started with, in place of the starter's
  // environment. InstallService adds the installer's settings (see ServiceSettingsFromEnvironment).
  std::vector<std::string> Environment = {};
};

}  // namespace ivl
