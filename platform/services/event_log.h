// The system log in place of an event log: entries carry the program's file name as their
// source, in the daemon facility. Where no system log listens (no /dev/log), or IVL_EVENT_LOG is
// "stderr", each entry is one line on standard error instead, which the service registry keeps
// in the service's log file (ServiceLogPath). IVL_EVENT_LOG=syslog always uses the system log.
#pragma once

#include <string_view>

namespace ivl {

void LogEventError(std::string_view text) noexcept;
void LogEventInfo(std::string_view text) noexcept;

}  // namespace ivl
