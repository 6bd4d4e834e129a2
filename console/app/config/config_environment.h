// What the configuration pages' commands work on: the console's process-wide objects, handed in
// by the console's session, plus the two calls that leave the process (name resolution and the
// web-service restart), which tests replace to stay on loopback and in their own registry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "console/base/windows_version.h"
#include "console/webserver/web_server_object.h"
#include "core/config/halm_config.h"
#include "platform/ipc/named_semaphore.h"

namespace ivl {

struct ConfigEnvironment {
  TWebServers* webServers = nullptr;
  TAllSitesSecure* allSitesSecure = nullptr;
  NamedSemaphore* configSemaphore = nullptr;
  std::string configFileName;
  uint8_t windowsVersion = kDefaultWindowsVersion;
  // The first IPv4 address of a host name as "a.b.c.d", "" when it does not resolve.
  std::function<std::string(std::string_view)> resolveHost;
  // Stops and starts the web service; true once it runs again (the last error tells why not).
  std::function<bool()> restartWebService;

  // HostToIPv4 and RestartIISService where the fields are empty.
  std::string ResolveHost(std::string_view host) const;
  bool RestartWebService() const;
};

}  // namespace ivl
