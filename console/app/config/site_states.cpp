/*
 * Works out each site's protection state from its filter list, the web host's report and its
 * record. The checks run in a fixed order: filter installed, report found, site answering 503,
 * filter loaded, record enabled, and filter type. The first check that fails sets the reason and
 * ends that site's judgement. CurrentSiteStates feeds ComputeSiteStates with data read now.
 */
#include "console/app/config/site_states.h"

#include <algorithm>

#include "base/ansi_text.h"
#include "console/iis/filter_install.h"
#include "console/texts/lang_ivlcc.h"
#include "core/svc/service_utils.h"

namespace ivl {

namespace {

// A site counts as loaded only when the report lists it as ready with a filter name matching
// kRequestFilterName, compared by AnsiSameText.
bool LoadedFilter(const HostFilterReport& report, const std::string& siteId) {
  const auto ready = report.ready.find(siteId);
  return ready != report.ready.end() &&
         std::any_of(ready->second.begin(), ready->second.end(), [](const std::string& name) {
           return AnsiSameText(name, kRequestFilterName);
         });
}

}  // namespace

std::map<std::string, SiteState> ComputeSiteStates(const std::vector<SiteListRow>& sites,
                                                   const HostFilterReport& report,
                                                   const TAllSitesSecure* config) {
  std::map<std::string, SiteState> states;
  for (const SiteListRow& site : sites) {
    // Every site gets an entry, and a site without the filter keeps kNotProtected with an empty
    // reason.
    SiteState& state = states[site.siteId];
    state.filterInstalled = site.filterInstalled;
    if (!site.filterInstalled) continue;
    if (!report.Found()) {
      state.reason = "The web host (service " + std::string(kWebServiceName) +
                     ") is not running, or has not said yet which filters it loaded.";
      continue;
    }
    if (auto it = report.unavailable.find(site.siteId); it != report.unavailable.end()) {
      state.reason = "The web host answers 503 for this site: " + it->second;
      continue;
    }
    if (!LoadedFilter(report, site.siteId)) {
      state.reason =
          "The web host runs without the filter for this site: it started before the "
          "filter was added. Restart the web service.";
      continue;
    }
    // Without a configuration, or without a record for the site, a loaded filter alone makes the
    // site protected.
    const TSiteSecure* record = config != nullptr ? config->FindSiteName(site.siteId) : nullptr;
    // A disabled record leaves the site not protected even though the filter is loaded, because
    // the filter lets its requests pass.
    if (record != nullptr && !record->Enabled) {
      state.reason =
          "The site's rules are switched off in config.dat: the filter lets its requests pass.";
    } else if (record != nullptr && record->FilterType != ftProtect) {
      state.status = SiteStatus::kMonitoredOnly;
      state.reason = "The site's rules are in monitor mode: attacks are reported, but not blocked.";
    } else {
      state.status = SiteStatus::kProtected;
    }
  }
  return states;
}

std::map<std::string, SiteState> CurrentSiteStates(const ConfigEnvironment& env) {
  const std::vector<SiteListRow> sites = ListSites(env.webServers);
  // The host report is read only when some site has the filter; otherwise an empty report is
  // passed, which no site reaches anyway.
  const bool anyInstalled = std::any_of(
      sites.begin(), sites.end(), [](const SiteListRow& site) { return site.filterInstalled; });
  return ComputeSiteStates(sites, anyInstalled ? env.HostReport() : HostFilterReport{},
                           env.allSitesSecure);
}

const std::string& SiteStatusText(SiteStatus status) {
  switch (status) {
    case SiteStatus::kProtected: return ivlcc::LID_InProtect;
    case SiteStatus::kMonitoredOnly: return ivlcc::LID_InMonitor;
    case SiteStatus::kNotProtected: break;
  }
  // kNotProtected, and any value outside the switch, give LID_NoProtect.
  return ivlcc::LID_NoProtect;
}

}  // namespace ivl
