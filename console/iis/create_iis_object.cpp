#include "console/iis/create_iis_object.h"

#include "console/base/windows_version.h"
#include "console/iis/iis_server.h"
#include "console/iis/wmi_iis_server.h"

namespace ivl {

void CreateIISObjct(std::unique_ptr<TWebServers>& webServers, uint8_t version) {
  if (version == kWinSrv2008) {
    webServers = std::make_unique<TIIS7Servers>();
  } else {
    webServers = std::make_unique<TIISWebServers>();
  }
  webServers->Open();
  webServers->EnumWebServers();
}

}  // namespace ivl
