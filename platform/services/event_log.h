// The system log in place of an event log: entries carry the program's file name as their
// source, in the daemon facility. Where no syslog daemon listens (no /dev/log), or IVL_EVENT_LOG
// is "stderr", the line goes to standard error as "program[pid]: text" (the service registry
// keeps a started service's standard error in ServiceLogPath); IVL_EVENT_LOG=syslog always uses
// the system log.
#pragma once

#include <string_view>

namespace ivl {

void LogEventError(std::string_view text) noexcept;

}  // namespace ivl
