// Waiting for a service of the service registry, and the restart of the web service W3SVC that
// the console performs after it installs or removes the filter.
#pragma once

#include <cstdint>
#include <string_view>

namespace ivl {

// The web service RestartIISService restarts.
inline constexpr std::string_view kWebServiceName = "W3SVC";

// Polls the service every 100 ms until it reports State: true then. False when the time waited
// passes TimeOut (ms; -1 = as long as the IVL_SERVICE_WAIT_MS setting allows, which also caps
// any larger TimeOut), when the service settles in another state (stopped, running or paused)
// instead, or when it is not installed.
bool WaitServiceState(std::string_view service, uint32_t state, int64_t timeOut);

// Stops W3SVC and starts it again, each wait bounded as in WaitServiceState. True once it runs
// again; false when it is not installed, refuses the stop, does not stop, or does not start.
bool RestartIISService();

}  // namespace ivl
