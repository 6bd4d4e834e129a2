// Errors an administrator has to see (a configuration that leaves sites unprotected, a pattern
// that never matches): the system's event log, and the trace as well.
#pragma once

#include <functional>
#include <string_view>

namespace ivl {

// Where such an error goes; tests pass their own.
using TErrorSink = std::function<void(std::string_view)>;

// "CV_VORNEX: " + Text to the event log (it runs inside the web host, whose log this is) and
// Text to the trace. Never throws.
void LogFilterError(std::string_view text) noexcept;

}  // namespace ivl
