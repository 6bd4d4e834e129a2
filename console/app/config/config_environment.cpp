#include "console/app/config/config_environment.h"

#include "core/svc/service_utils.h"
#include "core/util/host_to_ipv4.h"

namespace ivl {

std::string ConfigEnvironment::ResolveHost(std::string_view host) const {
  return resolveHost ? resolveHost(host) : HostToIPv4(host);
}

bool ConfigEnvironment::RestartWebService() const {
  return restartWebService ? restartWebService() : RestartIISService();
}

}  // namespace ivl
