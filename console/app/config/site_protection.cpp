#include "console/app/config/site_protection.h"

#include <exception>

#include "base/ansi_text.h"
#include "base/last_error.h"
#include "console/iis/filter_install.h"
#include "console/settings/guarded_files.h"
#include "console/texts/lang_ivlcc.h"
#include "core/diag/debug_trace.h"
#include "core/svc/service_utils.h"

namespace ivl {

namespace {

std::string SiteLabel(const std::string& comment, const std::string& siteId) {
  return "\"" + comment + "\" (" + siteId + ")";
}

}  // namespace

std::string RestartFailedText(const std::string& systemText) {
  std::string text = "The web service " + std::string(kWebServiceName) + " did not restart.";
  const std::string_view reason = Trim(systemText);
  if (!reason.empty()) text += " " + std::string(reason);
  return text;
}

std::string SiteProtection::CheckMovable(const SiteListRow& site) const {
  const std::string& dns = site.comment;
  if (Trim(dns).empty()) return ivlcc::LID_MsgDMNameNotExist + ":(" + "DNS Is Empty)";
  if (Trim(env_.ResolveHost(dns)).empty())
    return ivlcc::LID_MsgDMNameNotExist + "(" + dns + ":" + "IP Not Found)";
  return {};
}

TWebServer* SiteProtection::LiveServer(const std::string& siteId, ActionOutcome& outcome) const {
  TWebServer* server = FindServerById(env_.webServers, siteId);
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
  try {
    if (SaveConfigFile(*env_.allSitesSecure, env_.configSemaphore, env_.configFileName)) {
      outcome.saved = true;
      return;
    }
    outcome.errors.push_back("\"" + env_.configFileName +
                             "\" was not saved: its semaphore could not be obtained. The web "
                             "service was not restarted.");
  } catch (const std::exception& e) {
    outcome.errors.push_back("\"" + env_.configFileName + "\" was not saved: " + e.what() +
                             " The web service was not restarted.");
  }
}

ActionOutcome SiteProtection::Apply(Action action, const std::vector<std::string>& siteIds) {
  ActionOutcome outcome;
  if (env_.allSitesSecure == nullptr) {
    outcome.errors.push_back("The configuration is not loaded.");
    return outcome;
  }
  for (const std::string& siteId : siteIds) {
    TWebServer* server = LiveServer(siteId, outcome);
    if (server == nullptr) continue;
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
    SetLastError(ERROR_SUCCESS);
    // The last error belongs to this thread: read it here, where the restart ran.
    if (!env_.RestartWebService()) outcome.errors.push_back(RestartFailedText(LastErrorMessage()));
  } catch (const std::exception& e) {
    outcome.errors.push_back(RestartFailedText(e.what()));
  }
  return outcome;
}

std::future<ActionOutcome> SiteProtection::RestartAsync() const {
  // A copy of the environment: the page may go away while the restart still runs.
  return std::async(std::launch::async, [env = env_] { return SiteProtection(env).Restart(); });
}

}  // namespace ivl
