/*
 * Turns the web-server model into rows and finds a server by its SiteID. SiteOnWebServer checks a
 * site against a fresh enumeration of its own, which leaves the caller's model untouched.
 * SiteRecord gives a site's configuration record and makes a default one when there is none.
 */
#include "console/app/config/site_rows.h"

#include <memory>

#include "console/iis/create_iis_object.h"
#include "console/iis/filter_install.h"
#include "core/diag/debug_trace.h"

namespace ivl {

std::vector<SiteListRow> ListSites(TWebServers* webServers) {
  std::vector<SiteListRow> rows;
  // A null model gives no rows, and null servers are skipped, so there may be fewer rows than
  // Count().
  if (webServers == nullptr) return rows;
  rows.reserve(static_cast<size_t>(webServers->Count()));
  for (int32_t i = 0; i < webServers->Count(); ++i) {
    TWebServer* server = webServers->Get(i);
    if (server == nullptr) continue;
    rows.push_back({server->SiteID(), server->GetComment(), HasFilter(server, kRequestFilterName)});
  }
  return rows;
}

TWebServer* FindServerById(TWebServers* webServers, std::string_view siteId) {
  if (webServers == nullptr) return nullptr;
  for (int32_t i = 0; i < webServers->Count(); ++i) {
    TWebServer* server = webServers->Get(i);
    if (server != nullptr && server->SiteID() == siteId) return server;
  }
  return nullptr;
}

bool SiteOnWebServer(uint8_t windowsVersion, std::string_view siteId) {
  std::unique_ptr<TWebServers> fresh;
  // The fresh enumeration is owned by fresh and freed on return, so no pointer into it escapes.
  CreateIISObjct(fresh, windowsVersion);
  return FindServerById(fresh.get(), siteId) != nullptr;
}

TSiteSecure& SiteRecord(TAllSitesSecure& allSitesSecure, std::string_view siteId) {
  // An existing record is returned as it is, even when disabled; only a new record is enabled and
  // set to ftProtect.
  if (TSiteSecure* site = allSitesSecure.FindSiteName(siteId)) return *site;
  DebugOut("Add Site Data To AllSitesSecure");
  TSiteSecure& site = allSitesSecure.AddSite(siteId, "");
  site.Enabled = true;
  site.SetFilterType(ftProtect);
  return site;
}

}  // namespace ivl
