// The sites of the web-server model as plain rows. Pages keep rows, never the model's server
// objects: an enumeration frees those, and a row names its site by its identifier.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/app/config/config_environment.h"

namespace ivl {

struct SiteListRow {
  std::string siteId;   // the web server's SiteID, the name of its rules in the configuration
  std::string comment;  // the site's name as the administrator sees it
  bool filterInstalled = false;  // the site's filter list holds the request filter

  friend bool operator==(const SiteListRow&, const SiteListRow&) = default;
};

// One row per server of the model, in the model's order. Reads every site's filter list.
std::vector<SiteListRow> ListSites(TWebServers* webServers);

// The server of the model whose SiteID is SiteId, or null.
TWebServer* FindServerById(TWebServers* webServers, std::string_view siteId);

// Whether the web server has the site now (a fresh enumeration of its own, so the console's
// model and the pointers into it stay as they are).
bool SiteOnWebServer(uint8_t windowsVersion, std::string_view siteId);

// The site's record; a site without one gets one as at the console's start: the default rules,
// enabled, filter type ftProtect.
TSiteSecure& SiteRecord(TAllSitesSecure& allSitesSecure, std::string_view siteId);

}  // namespace ivl
