// The system log in place of an event log: entries carry the program's file name as their
// source, in the daemon facility. Where no syslog daemon listens (no /dev/log), or IVL_EVENT_LOG
// is "stderr", the line goes to standard error as "program[pid]: text" (the service registry
// keeps a started service's standard error in ServiceLogPath); IVL_EVENT_LOG=syslog always uses
// the system log.
#pragma once

#include <string>
#include <string_view>

namespace ivl {

// Text is one entry: line ends inside it (a system message quoted with its own) never split it.
void LogEventError(std::string_view text) noexcept;

// Text as the one line an entry is: each line end inside it a blank (none before a closing mark),
// none at its end.
std::string EventLogLine(std::string_view text);

}  // namespace ivl
