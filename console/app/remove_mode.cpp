#include "console/app/remove_mode.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "console/base/windows_version.h"
#include "console/iis/create_iis_object.h"
#include "console/iis/filter_install.h"
#include "console/iis/iis_server.h"
#include "console/iis/remove_all_filter.h"
#include "console/iis/wmi_iis_server.h"
#include "core/diag/debug_trace.h"
#include "core/svc/service_utils.h"

namespace ivl {

namespace {

// The IIS 6 model opens quietly: a server it could not reach shows as one without sites.
bool Reached(const TWebServers& servers) {
  if (const auto* iis6 = dynamic_cast<const TIISWebServers*>(&servers)) return iis6->Opened();
  if (const auto* iis7 = dynamic_cast<const TIIS7Servers*>(&servers)) return iis7->Opened();
  return true;
}

}  // namespace

RemoveOutcome RemoveFilterFromEverySite() {
  try {
    const uint8_t version = GetWindowsVersion();
    std::unique_ptr<TWebServers> webServers;
    DebugOut("Before CreateIISObjct");
    CreateIISObjct(webServers, version);
    if (!Reached(*webServers)) return {true, "the web server's configuration could not be opened"};
    DebugOut("Before RemoveAllFilter");
    RemoveAllFilter(*webServers);
    // What the web server holds now, read again.
    webServers->EnumWebServers();
    for (int32_t i = 0; i < webServers->Count(); ++i) {
      TWebServer* server = webServers->Get(i);
      if (HasFilter(server, kRequestFilterName))
        return {true, "site " + server->SiteID() + " still holds the filter " + kRequestFilterName};
    }
  } catch (const std::exception& error) {
    return {true, error.what()};
  } catch (...) {
    return {true, "unknown error"};
  }
  return {};
}

int RunRemoveMode() {
  const RemoveOutcome outcome = RemoveFilterFromEverySite();
  if (outcome.Failed) {
    DebugOut("RemoveAllFilter failed: {}", outcome.Reason);
    std::fprintf(stderr, "IVLCC /remove: the filter could not be removed: %s\n",
                 outcome.Reason.c_str());
    return 1;
  }
  DebugOut("Before RestartIISService");
  // The filter is out of every site; a web service that does not restart unloads it at its next
  // start.
  if (!RestartIISService())
    std::fprintf(stderr, "IVLCC /remove: the web service could not be restarted\n");
  return 0;
}

}  // namespace ivl
