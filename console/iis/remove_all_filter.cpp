/*
 * Removes the extension registration from each enumerated site in the form that fits the version
 * read, then removes the request filter from sites that have it. Enumerating first refreshes the
 * list before the loop.
 */
#include "console/iis/remove_all_filter.h"

#include "console/base/windows_version.h"
#include "console/iis/filter_install.h"
#include "core/diag/debug_trace.h"

namespace ivl {

void RemoveAllFilter(TWebServers& webServers) {
  const uint8_t version = GetWindowsVersion();
  webServers.EnumWebServers();
  DebugOut("WebServers.Count={}", webServers.Count());
  for (int32_t i = 0; i < webServers.Count(); ++i) {
    TWebServer* server = webServers.Get(i);
    DebugOut("i={}", i);
    // Only these four versions take an extension step; any other version goes straight to the
    // filter check.
    if (version == kWinSrv2003 || version == kWinSrv2003R2 || version == kWinVista ||
        version == kWinSrv2008) {
      const std::string extension = ExtensionLibraryPath();
      DebugOut("UnInstallSiteExt:{}", extension);
      if (version == kWinSrv2003 || version == kWinSrv2003R2) {
        iis6::UnInstallSiteExt(server, extension);
      } else {
        iis7::UnInstallSiteExt(server, extension);
      }
    }
    // The check means UninstallSiteFilter is called only for sites that have the filter.
    if (HasFilter(server, kRequestFilterName)) {
      DebugOut("UninstallSiteFilter:{}", kRequestFilterName);
      UninstallSiteFilter(server, kRequestFilterName);
    }
  }
}

}  // namespace ivl
