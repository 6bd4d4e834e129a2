// What each site of the web server is now, as both configuration pages show it: protected (the
// running web host loaded the request filter and the site's rules block), monitored only (loaded,
// but the rules only report), or not protected, with the reason. One computation for both pages,
// so they never say different things.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "console/app/config/config_environment.h"
#include "console/app/config/site_rows.h"
#include "platform/metabase/host_filter_report.h"

namespace ivl {

enum class SiteStatus { kNotProtected, kMonitoredOnly, kProtected };

struct SiteState {
  bool filterInstalled = false;  // the site's filter list names the request filter
  SiteStatus status = SiteStatus::kNotProtected;
  std::string reason;  // why not protected, or why only monitored; empty when protected
};

// From the sites' filter lists, the web host's report and the site records of Config (null: none
// known). A site without a record in Config is judged by the filter list and the report alone.
std::map<std::string, SiteState> ComputeSiteStates(const std::vector<SiteListRow>& sites,
                                                   const HostFilterReport& report,
                                                   const TAllSitesSecure* config);

// The same for the environment's model, configuration and web host, read now (the report is
// read only when some site has the filter installed).
std::map<std::string, SiteState> CurrentSiteStates(const ConfigEnvironment& env);

// "Protected", "Monitored only", "Not protected" in the console's language.
const std::string& SiteStatusText(SiteStatus status);

}  // namespace ivl
