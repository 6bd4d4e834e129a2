// The commands of the site protection page: which sites may join the protected list, starting
// and stopping protection (extension and request filter in the site, the site record's Enabled,
// "config.dat") and restarting the web service. Sites are named by their identifiers; each
// command looks its server up again and first asks the web server whether the site still exists.
#pragma once

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "console/app/config/action_outcome.h"
#include "console/app/config/config_environment.h"
#include "console/app/config/site_rows.h"
#include "console/app/config/site_states.h"

namespace ivl {

class SiteProtection {
 public:
  explicit SiteProtection(ConfigEnvironment environment) : env_(std::move(environment)) {}

  const ConfigEnvironment& Environment() const { return env_; }

  // Every site of the model, in its order.
  std::vector<SiteListRow> Sites() const { return ListSites(env_.webServers); }

  // Why the site cannot join the protected list, or "" when it can: its name must resolve to an
  // IPv4 address. The texts are the console's ("... :(DNS Is Empty)", "...(name:IP Not Found)").
  std::string CheckMovable(const SiteListRow& site) const;

  // For each site: its record enabled (made first when it has none), the extension for the
  // Windows version, then the request filter; then "config.dat" is saved. A site that fails
  // (gone from the web server, an error of the web server's layer) is reported and the others
  // are still done. Saved tells whether the file was written; the web service is not touched.
  ActionOutcome Start(const std::vector<std::string>& siteIds);
  // The same with the record disabled and extension and request filter removed.
  ActionOutcome Stop(const std::vector<std::string>& siteIds);
  // Takes the request filter out of the site (when the site leaves the protected list).
  ActionOutcome RemoveFilter(const std::string& siteId);

  // Restarts the web service; a failure or time-out gives a clear text. Once it runs, waits
  // (at most kHostReportWait) until the new host's workers have said which filters they loaded.
  // Restart blocks; RestartAsync runs it on a thread of its own so a window stays responsive
  // meanwhile.
  ActionOutcome Restart() const;
  std::future<ActionOutcome> RestartAsync() const;

  // What each site of the model is now (see site_states.h).
  std::map<std::string, SiteState> States() const { return CurrentSiteStates(env_); }
  // For the sites of SiteIds whose filter is installed but that are not protected (not loaded,
  // or only monitored): one text each, naming the site and saying why.
  std::vector<std::string> InactiveTexts(const std::vector<std::string>& siteIds) const;

 private:
  enum class Action { kStart, kStop };
  ActionOutcome Apply(Action action, const std::vector<std::string>& siteIds);
  void LoadProtectedSite(TWebServer& server, TSiteSecure& site);
  void UnloadProtectedSite(TWebServer& server, TSiteSecure& site);
  // The server of a site the web server still has; null with the reason in Outcome otherwise.
  TWebServer* LiveServer(const std::string& siteId, ActionOutcome& outcome) const;
  void Save(ActionOutcome& outcome);

  ConfigEnvironment env_;
};

// How long a restart waits for the web host to report its filters.
inline constexpr std::chrono::seconds kHostReportWait{60};

// The text shown when the web service did not come back.
std::string RestartFailedText(const std::string& systemText);

}  // namespace ivl
