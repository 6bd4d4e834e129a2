#include "core/svc/service_utils.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/services/service_paths.h"
#include "platform/services/service_registry.h"

namespace ivl {

namespace {

constexpr int64_t kStepMs = 100;

bool IsSettled(uint32_t state) {
  return state == SERVICE_STOPPED || state == SERVICE_RUNNING || state == SERVICE_PAUSED;
}

}  // namespace

bool WaitServiceState(std::string_view service, uint32_t state, int64_t timeOut) {
  const int64_t limit = timeOut < 0 ? ServiceWaitMs() : std::min(timeOut, ServiceWaitMs());
  int64_t waited = 0;
  for (;;) {
    const uint32_t current = QueryServiceState(service);
    if (current == state) return true;
    // Not installed, or done changing without reaching State: waiting longer cannot help.
    if (current == 0 || IsSettled(current)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    waited += kStepMs;
    if (waited > limit) return false;
  }
}

bool RestartIISService() {
  if (!QueryServiceConfig(kWebServiceName)) return false;
  uint32_t state = 0;
  // A stopped service refuses the stop and reports stopped: then it only needs starting.
  ControlService(kWebServiceName, SERVICE_CONTROL_STOP, state);
  if (state == SERVICE_STOP_PENDING) {
    if (!WaitServiceState(kWebServiceName, SERVICE_STOPPED, -1)) return false;
  } else if (state != SERVICE_STOPPED) {
    return false;
  }
  if (!StartService(kWebServiceName)) return false;
  return WaitServiceState(kWebServiceName, SERVICE_RUNNING, -1);
}

}  // namespace ivl
