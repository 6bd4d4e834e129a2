/*
 * Brings the site configuration in step with the web server model at start-up. LoadParam first
 * loads the config file, through the state-keeping load when a ConfigFileState is given and the
 * guarded load otherwise. It then finds or adds, for each web server, the record named by its site
 * id and adds that site's folders. For kWinSrv2008 the folders come from the IIS 7 directory list;
 * otherwise they come from a depth-first walk of the root directory, in which TestVirtualDir and
 * TestWebDirectory call each other. The state's baseline is recorded last, after every folder has
 * been added.
 */
#include "console/settings/load_param.h"

#include <filesystem>

#include "base/ansi_text.h"
#include "console/base/windows_version.h"
#include "console/iis/wmi_iis_server.h"
#include "console/settings/guarded_files.h"
#include "core/diag/debug_trace.h"

namespace ivl {

namespace {

// A folder that is not there yet, in any letter case or with blanks around it, is added enabled.
// A directory without a path gives no folder.
void AddFolder(TSiteSecure& siteSecure, const std::string& path) {
  // An empty or blank path adds nothing.
  if (Trim(path).empty()) return;
  if (siteSecure.LockFolders.Find(path) == nullptr) siteSecure.LockFolders.FindOrAdd(path);
}

}  // namespace

void TestVirtualDir(TSiteSecure& siteSecure, TVirtualDir& virtualDir) {
  // The directory's own path comes before its children's, which gives the depth-first order kept
  // in the folder list.
  AddFolder(siteSecure, virtualDir.GetPath());
  // The child lists are filled here, before they are walked.
  virtualDir.EnumVirtualDirs();
  virtualDir.EnumDirectorys();
  for (int32_t j = 0; j < virtualDir.Count(); ++j)
    if (TVirtualDir* child = virtualDir.Get(j)) TestVirtualDir(siteSecure, *child);
  TWebDirectorys* webDirectorys = virtualDir.WebDirectorys();
  for (int32_t k = 0; webDirectorys != nullptr && k < webDirectorys->Count(); ++k)
    if (auto* entry = dynamic_cast<TWebDirectory*>(webDirectorys->Get(k)))
      TestWebDirectory(siteSecure, *entry);
}

// A web directory adds no path of its own; only the directories below it add folders.
void TestWebDirectory(TSiteSecure& siteSecure, TWebDirectory& webDirectory) {
  webDirectory.EnumVirtualDirs();
  webDirectory.EnumDirectorys();
  TVirtualDirs* virtualDirs = webDirectory.VirtualDirs();
  for (int32_t j = 0; virtualDirs != nullptr && j < virtualDirs->Count(); ++j)
    if (TVirtualDir* entry = virtualDirs->Get(j)) TestVirtualDir(siteSecure, *entry);
  TWebDirectorys* webDirectorys = webDirectory.WebDirectorys();
  for (int32_t k = 0; webDirectorys != nullptr && k < webDirectorys->Count(); ++k)
    if (auto* entry = dynamic_cast<TWebDirectory*>(webDirectorys->Get(k)))
      TestWebDirectory(siteSecure, *entry);
}

void AddAllowedIIS7Dir(TSiteSecure& siteSecure, TWebServer& webServer) {
  TWebDirectorys* dirs = webServer.WebDirectorys();
  for (int32_t i = 0; dirs != nullptr && i < dirs->Count(); ++i) {
    // Only IIS 7 entries carry a physical path; any other entry is skipped.
    auto* entry = dynamic_cast<TIIS7WebDirectory*>(dirs->Get(i));
    if (entry == nullptr) continue;
    const std::string& path = entry->PhysicalPath();
    DebugOut("Check IIS7 PhysicalPath={}", path);
    // Same rule as AddFolder: blank paths and paths already listed add nothing.
    if (!Trim(path).empty() && siteSecure.LockFolders.Find(path) == nullptr) {
      DebugOut("Check IIS7 Add PhysicalPath({})", path);
      siteSecure.LockFolders.FindOrAdd(path);
    }
  }
}

void LoadParam(uint8_t version, TWebServers* webServers, TAllSitesSecure& allSitesSecure,
               NamedSemaphore* configSemaphore, const std::string& configFileName,
               ConfigFileState* fileState) {
  DebugOut("LoadParam - Begin");
  // The error-code form keeps a failing check from raising; such a path then counts as missing.
  std::error_code error;
  if (std::filesystem::exists(configFileName, error)) {
    if (fileState != nullptr) {
      LoadConfigKeepingWhole(allSitesSecure, configSemaphore, configFileName, *fileState);
    } else {
      LoadConfigGuarded(allSitesSecure, configSemaphore, configFileName);
    }
  } else if (fileState != nullptr && configSemaphore != nullptr) {
    // Records that no file existed, so a later save can tell whether another program created one
    // in the meantime.
    fileState->RecordFile(false, {});
  }
  if (webServers == nullptr) {
    DebugOut("not Assigned(WebServers)");
    // With no web servers, the loaded configuration is the baseline as it stands.
    if (fileState != nullptr) fileState->RecordBaseline(allSitesSecure);
    return;
  }
  DebugOut("Read IIS / Web Server Data");
  for (int32_t i = 0; i < webServers->Count(); ++i) {
    TWebServer* server = webServers->Get(i);
    DebugOut("====== ({}) ======", i);
    const std::string siteId = server->SiteID();
    DebugOut("AllSitesSecure.FindSiteName(WebServer.SiteID)={}", siteId);
    // The record is looked up by the server's site id.
    TSiteSecure* siteSecure = allSitesSecure.FindSiteName(siteId);
    DebugOut("After AllSitesSecure.FindSiteName(WebServer.SiteID)");
    if (siteSecure == nullptr) {
      DebugOut("Add Site Data To AllSitesSecure");
      siteSecure = &allSitesSecure.AddSite(siteId, "");
      DebugOut("After Add Site Data To AllSitesSecure");
      // A new record is enabled and set to ftProtect; an existing record keeps its own settings.
      siteSecure->Enabled = true;
      siteSecure->SetFilterType(ftProtect);
    }
    // kWinSrv2008 takes the IIS 7 directory list; any other version walks the root directory, and
    // a server without a root directory adds no folders.
    if (version == kWinSrv2008) {
      DebugOut("Before AddAllowedIIS7Dir(SiteSecure, WebServer)");
      AddAllowedIIS7Dir(*siteSecure, *server);
      DebugOut("After AddAllowedIIS7Dir(SiteSecure, WebServer)");
    } else if (TVirtualDir* root = server->GetRootDir()) {
      DebugOut("Before TestVirtualDir(SiteSecure, WebServer.RootDir)");
      TestVirtualDir(*siteSecure, *root);
      DebugOut("After TestVirtualDir(SiteSecure, WebServer.RootDir)");
    } else {
      DebugOut("not Assigned(WebServer.RootDir)");
    }
    DebugOut("====== ({}) END ======", i);
  }
  // What the console adds here is not a change of its own: it is what a save would write anyway.
  if (fileState != nullptr) fileState->RecordBaseline(allSitesSecure);
}

}  // namespace ivl
