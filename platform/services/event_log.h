// The system log in place of an event log: entries carry the program's file name as their
// source, in the daemon facility. Where no syslog daemon listens, the line goes to standard error
// as "program[pid]: text" (the service registry keeps a service's standard error in its log).
#pragma once

#include <string_view>

namespace ivl {

void LogEventError(std::string_view text) noexcept;
void LogEventInfo(std::string_view text) noexcept;

}  // namespace ivl
