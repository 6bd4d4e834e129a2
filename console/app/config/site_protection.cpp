/*
 * Starts and stops request filtering for web-server sites and restarts the web service. Apply asks
 * PrepareConfigWrite before anything changes; then, for each site still present on the web server,
 * it installs or removes the site extension and the request filter and sets the record's Enabled,
 * and at the end it writes the configuration through Save. Restart notes the web host's process
 * id, restarts the service, and polls the host report every 50 ms until a complete report from a
 * new host arrives or kHostReportWait runs out. RestartAsync runs Restart in another thread on a
 * copy of the environment.
 */
#include "console/app/config/site_protection.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "base/ansi_text.h"
#include "base/last_error.h"
#include "console/iis/filter_install.h"
#include "console/settings/guarded_files.h"
#include "console/texts/lang_ivlcc.h"
#include "core/diag/debug_trace.h"
#include "core/svc/service_utils.h"

namespace ivl {

namespace {

// The comment in quotes followed by the id in brackets, for example "Shop Front" (2).
std::string SiteLabel(const std::string& comment, const std::string& siteId) {
  return "\"" + comment + "\" (" + siteId + ")";
}

}  // namespace

std::string RestartFailedText(const std::string& systemText) {
  std::string text = "The web service " + std::string(kWebServiceName) + " did not restart.";
  // A blank system text adds nothing, so the message then ends at "did not restart.".
  const std::string_view reason = Trim(systemText);
  if (!reason.empty()) text += " " + std::string(reason);
  return text;
}

std::string SiteProtection::CheckMovable(const SiteListRow& site) const {
  const std::string& dns = site.comment;
  // The site's comment serves as its DNS name; an empty name fails at once, and so does a name
  // that does not resolve. An empty return means the site may be moved.
  if (Trim(dns).empty()) return ivlcc::LID_MsgDMNameNotExist + ":(" + "DNS Is Empty)";
  if (Trim(env_.ResolveHost(dns)).empty())
    return ivlcc::LID_MsgDMNameNotExist + "(" + dns + ":" + "IP Not Found)";
  return {};
}

TWebServer* SiteProtection::LiveServer(const std::string& siteId, ActionOutcome& outcome) const {
  TWebServer* server = FindServerById(env_.webServers, siteId);
  // The model and the web server must both still have the site; if either lacks it, one error is
  // recorded and Apply skips that site.
  if (server == nullptr || !SiteOnWebServer(env_.windowsVersion, siteId)) {
    outcome.errors.push_back("The site " + siteId +
                             " is no longer on the web server; nothing was changed for it.");
    return nullptr;
  }
  return server;
}

void SiteProtection::LoadProtectedSite(TWebServer& server, TSiteSecure& site) {
  DebugOut("LoadProtectedSite");
  site.Enabled = true;
  const std::string extension = ExtensionLibraryPath();
  const uint8_t version = env_.windowsVersion;
  // Only the Windows versions listed get a site extension, and every version still gets the
  // request filter below; the IIS 7 versions also add the extension to the service's extension
  // list first.
  if (version == kWinSrv2003 || version == kWinSrv2003R2) {
    iis6::InstallSiteExt(&server, extension);
  } else if (version == kWinVista || version == kWinSrv2008) {
    AddToIIS7ServiceExtensionList(extension);
    iis7::InstallSiteExt(&server, extension);
  }
  DebugOut("InstallSiteFilter");
  InstallSiteFilter(&server, kRequestFilterName);
}

void SiteProtection::UnloadProtectedSite(TWebServer& server, TSiteSecure& site) {
  DebugOut("UnloadProtectedSite has been called");
  // Enabled is cleared before the web server is changed, so a failure below still leaves the
  // record disabled.
  site.Enabled = false;
  const std::string extension = ExtensionLibraryPath();
  const uint8_t version = env_.windowsVersion;
  if (version == kWinSrv2003 || version == kWinSrv2003R2) {
    iis6::UnInstallSiteExt(&server, extension);
  } else if (version == kWinVista || version == kWinSrv2008) {
    iis7::UnInstallSiteExt(&server, extension);
  }
  DebugOut("UninstallSiteFilter");
  UninstallSiteFilter(&server, kRequestFilterName);
}

void SiteProtection::Save(ActionOutcome& outcome) {
  DebugOut("SaveConfigFile");
  std::vector<std::string> errors;
  // On failure, each error gets a note that the web service was not restarted.
  if (WriteConfigFile(env_, errors)) {
    outcome.saved = true;
    return;
  }
  for (std::string& error : errors)
    outcome.errors.push_back(std::move(error) + " The web service was not restarted.");
}

ActionOutcome SiteProtection::Apply(Action action, const std::vector<std::string>& siteIds) {
  ActionOutcome outcome;
  if (env_.allSitesSecure == nullptr) {
    outcome.errors.push_back("The configuration is not loaded.");
    return outcome;
  }
  // Asked before anything changes: declined, the web server is left as it is too. A file
  // changed on disk and taken in is what the action then changes (asked once more only when
  // the new file cannot be read whole).
  WritePermit permit = PrepareConfigWrite(env_, outcome.errors);
  // When the file on disk was taken in, the action applies to that new model, so permission is
  // asked once more.
  if (permit == WritePermit::kTakenIn) {
    outcome.takenIn = true;
    permit = PrepareConfigWrite(env_, outcome.errors);
  }
  // Stopping here leaves both the web server and the model untouched.
  if (permit != WritePermit::kWrite) return outcome;
  for (const std::string& siteId : siteIds) {
    TWebServer* server = LiveServer(siteId, outcome);
    if (server == nullptr) continue;
    // The label falls back to the id until the comment is read, so an error from GetComment itself
    // still names the site.
    std::string comment = siteId;
    try {
      comment = server->GetComment();
      TSiteSecure& site = SiteRecord(*env_.allSitesSecure, siteId);
      if (action == Action::kStart) {
        LoadProtectedSite(*server, site);
      } else {
        UnloadProtectedSite(*server, site);
      }
    } catch (const std::exception& e) {
      // What was written to the web server before the failure stays written.
      outcome.errors.push_back(SiteLabel(comment, siteId) + ": " + e.what());
    }
  }
  // Written even when some sites failed, so the records changed for the other sites are saved.
  Save(outcome);
  return outcome;
}

ActionOutcome SiteProtection::Start(const std::vector<std::string>& siteIds) {
  return Apply(Action::kStart, siteIds);
}

ActionOutcome SiteProtection::Stop(const std::vector<std::string>& siteIds) {
  return Apply(Action::kStop, siteIds);
}

ActionOutcome SiteProtection::RemoveFilter(const std::string& siteId) {
  DebugOut("Begin RemoveProtectSite");
  ActionOutcome outcome;
  // Removes only the request filter, not the extension; it neither touches the record nor writes
  // the configuration.
  if (TWebServer* server = LiveServer(siteId, outcome)) {
    try {
      UninstallSiteFilter(server, kRequestFilterName);
    } catch (const std::exception& e) {
      outcome.errors.push_back("The site " + siteId + ": " + e.what());
    }
  }
  DebugOut("End RemoveProtectSite");
  return outcome;
}

ActionOutcome SiteProtection::Restart() const {
  DebugOut("RestartIISService");
  ActionOutcome outcome;
  try {
    // The process id before the restart tells an old report from the new host's; the fixture's
    // fake restart raises it by one.
    const pid_t before = env_.HostReport().hostPid;
    // Cleared first, so the error read after a failed restart is one the restart set and not an
    // older one.
    SetLastError(ERROR_SUCCESS);
    // The last error belongs to this thread: read it here, where the restart ran.
    if (!env_.RestartWebService()) {
      outcome.errors.push_back(RestartFailedText(LastErrorMessage()));
      return outcome;
    }
    // The service runs once its workers are started; what they loaded, each says when done.
    const auto deadline = std::chrono::steady_clock::now() + kHostReportWait;
    for (;;) {
      const HostFilterReport report = env_.HostReport();
      // Done only when every worker has reported and the host is a new process; otherwise a
      // complete report from the old host would end the wait at once.
      if (report.Complete() && report.hostPid != before) break;
      // A timeout is reported as an error, but the restart itself has already happened.
      if (std::chrono::steady_clock::now() >= deadline) {
        outcome.errors.push_back("The web service " + std::string(kWebServiceName) +
                                 " restarted, but its web host did not say within " +
                                 std::to_string(kHostReportWait.count()) +
                                 " s which filters it loaded: its sites are not shown as "
                                 "protected until it does.");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } catch (const std::exception& e) {
    outcome.errors.push_back(RestartFailedText(e.what()));
  }
  return outcome;
}

std::vector<std::string> SiteProtection::InactiveTexts(
    const std::vector<std::string>& siteIds) const {
  std::vector<std::string> texts;
  const std::map<std::string, SiteState> states = States();
  const std::vector<SiteListRow> sites = Sites();
  for (const std::string& siteId : siteIds) {
    // Sites without a state, without the filter installed, or already protected give no text.
    auto it = states.find(siteId);
    if (it == states.end() || !it->second.filterInstalled ||
        it->second.status == SiteStatus::kProtected)
      continue;
    std::string comment = siteId;
    // The last matching row's comment wins; with no match the id is used as the label.
    for (const SiteListRow& site : sites)
      if (site.siteId == siteId) comment = site.comment;
    texts.push_back(SiteLabel(comment, siteId) +
                    (it->second.status == SiteStatus::kMonitoredOnly ? " is monitored only. "
                                                                     : " is not protected. ") +
                    it->second.reason);
  }
  return texts;
}

std::future<ActionOutcome> SiteProtection::RestartAsync() const {
  // A copy of the environment: the page may go away while the restart still runs.
  return std::async(std::launch::async, [env = env_] { return SiteProtection(env).Restart(); });
}

}  // namespace ivl
