#include "console/app/remove_mode.h"

#include <memory>

#include "console/base/windows_version.h"
#include "console/utils/create_iis_object.h"
#include "console/utils/remove_all_filter.h"
#include "core/diag/debug_trace.h"
#include "core/svc/service_utils.h"

namespace ivl {

void RunRemoveMode() {
  const uint8_t version = GetWindowsVersion();
  std::unique_ptr<TWebServers> webServers;
  DebugOut("Before CreateIISObjct");
  CreateIISObjct(webServers, version);
  DebugOut("Before RemoveAllFilter");
  RemoveAllFilter(*webServers);
  DebugOut("Before RestartIISService");
  (void)RestartIISService();
}

}  // namespace ivl
