// The system log in place of an event log: entries carry the program's file name as their
// source, in the daemon facility.
#pragma once

#include <string_view>

namespace ivl {

void LogEventError(std::string_view text) noexcept;
void LogEventInfo(std::string_view text) noexcept;

}  // namespace ivl
