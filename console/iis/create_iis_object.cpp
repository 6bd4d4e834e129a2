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
  // The IIS 6 model opens quietly; a metabase that cannot be read is said as the IIS 7 query
  // layer says it. A web service without sites (no "/w3svc" key) stays quiet on both.
  if (const auto* iis6 = dynamic_cast<const TIISWebServers*>(webServers.get())) {
    std::string text;
    if (!iis6->Opened() && iis6->OpenError(text) == adsi::E_FAIL)
      throw adsi::EOleSysError(adsi::E_FAIL, text);
  }
  webServers->EnumWebServers();
}

}  // namespace ivl
