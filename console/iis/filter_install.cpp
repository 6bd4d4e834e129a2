/*
 * Registers the request filter and the POST-inspection extension with the web server. Filters go
 * through the model's own filter list, whichever model the server comes from. Extensions are WMI
 * configuration objects changed by read-modify-write: fetch the object, copy its array property,
 * change the copy, set it back and commit with Put_. Nothing reaches the store before Put_, so a
 * call that raises earlier leaves it as it was. The IIS 6 forms use the MicrosoftIISv2 namespace
 * through TwmiObject; the IIS 7 forms and the restriction list use WebAdministration.
 */
#include "console/iis/filter_install.h"

#include <algorithm>

#include "base/ansi_text.h"
#include "console/base/program_dir.h"
#include "console/iis/iis_server.h"
#include "core/diag/debug_trace.h"
#include "core/util/delete_variant_array_item.h"

namespace ivl {

namespace {

constexpr const char* kWebAdministration = "root/WebAdministration";
constexpr const char* kMicrosoftIISv2 = "root/MicrosoftIISv2";

// Wraps the value in double quotes, so /x.so becomes "/x.so". Used for WMI key values and for IIS
// 6 script processors, which are stored quoted.
std::string Quoted(std::string_view value) { return "\"" + std::string(value) + "\""; }

std::shared_ptr<wmi::ISWbemServices> ConnectWebAdministration() {
  return TwmiObject::CreateLocator()->ConnectServer(".", kWebAdministration);
}

// For example, HandlersSection at Demo gives HandlersSection.Location="Demo",Path= followed by the
// quoted AppHost path. An empty location addresses the server-wide section.
std::string SectionPath(std::string_view cls, std::string_view location) {
  return std::string(cls) + ".Location=" + Quoted(location) + ",Path=" + Quoted(wmi::kAppHostPath);
}

}  // namespace

std::string RequestFilterLibraryPath() { return ConsoleProgramDir() + kRequestFilterLibrary; }

std::string ExtensionLibraryPath() { return ConsoleProgramDir() + kExtensionLibrary; }

void InstallSiteFilter(TWebServer* server, std::string_view filterName) {
  if (server == nullptr) return;
  // The model finds the name without regard to letter case. An entry found that way is deleted
  // first, so the re-added key holds the current library path and the name as now spelled.
  if (server->Filters().FindFilter(filterName) != nullptr) {
    DebugOut("TIISWebServer(server).Filters.DeleteFilter(FilterName)");
    server->Filters().DeleteFilter(filterName);
  }
  DebugOut(
      "TIISWebServer(server).Filters.AddFilter(FilterName, ExtractFilePath(ParamStr(0)) + '{}')",
      kRequestFilterLibrary);
  // Whatever the name, the library registered is the program folder's request filter.
  server->Filters().AddFilter(filterName, RequestFilterLibraryPath());
}

void UninstallSiteFilter(TWebServer* server, std::string_view filterName) {
  if (server == nullptr) return;
  server->Filters().DeleteFilter(filterName);
}

bool HasFilter(TWebServer* server, std::string_view filterName) {
  if (server == nullptr) return false;
  return server->Filters().FindFilter(filterName) != nullptr;
}

// The comparison is exact, so callers pass the processor in its stored, quoted form. Only the
// first match is reported.
int32_t IndexOfExt(const wmi::WmiObjectArray& scriptMaps, std::string_view processorName) {
  for (size_t i = 0; i < scriptMaps.size(); ++i)
    if (scriptMaps[i]->Property("ScriptProcessor").AsText() == processorName)
      return static_cast<int32_t>(i);
  return -1;
}

bool ExistExt(const wmi::WmiObjectArray& scriptMaps, std::string_view processorName) {
  return IndexOfExt(scriptMaps, processorName) != -1;
}

// Nothing is looked up first, so two calls leave two entries with the same path. The empty
// location selects the server-wide restriction section.
void AddToIIS7ServiceExtensionList(std::string_view path) {
  const auto services = ConnectWebAdministration();
  const wmi::WmiObjectRef section = services->Get(SectionPath("IsapiCgiRestrictionSection", ""));
  const wmi::WmiObjectRef entry = services->Get("IsapiCgiRestrictionElement");
  entry->SetProperty("Path", path);
  entry->SetProperty("Allowed", true);
  entry->SetProperty("Description", kRestrictionDescription);
  wmi::WmiObjectArray entries = section->Property("IsapiCgiRestriction").AsArray();
  entries.push_back(entry);
  section->SetProperty("IsapiCgiRestriction", entries);
  section->Put_();
}

// --- TwmiObject ---

std::shared_ptr<wmi::ISWbemLocator> TwmiObject::CreateLocator() {
  return wmi::CreateOleObject("WbemScripting.SWbemLocator");
}

std::shared_ptr<wmi::ISWbemServices> TwmiObject::ConnectServer(wmi::ISWbemLocator& locator) {
  return locator.ConnectServer(".", kMicrosoftIISv2);
}

wmi::WmiObjectRef TwmiObject::NewScriptMap(wmi::ISWbemServices& services) {
  return services.Get("ScriptMap");
}

// For site id 1 this asks for IIsWebVirtualDirSetting='W3SVC/1/Root'. A site without a ROOT makes
// the Get raise.
wmi::WmiObjectRef TwmiObject::GetRootSetting(wmi::ISWbemServices& services,
                                             std::string_view siteId) {
  return services.Get("IIsWebVirtualDirSetting='W3SVC/" + std::string(siteId) + "/Root'");
}

// --- IIS 6 forms ---

namespace iis6 {

void InstallSiteExt(TWebServer* server, std::string_view processorName) {
  // A null pointer or a server of another model fails the cast, and the call does nothing.
  if (dynamic_cast<TIISWebServer*>(server) == nullptr) return;
  // The quoted form is both the search key and the stored value.
  const std::string processor = Quoted(processorName);
  DebugOut("Server is TIISWebServer");
  const auto locator = TwmiObject::CreateLocator();
  const auto services = TwmiObject::ConnectServer(*locator);
  const wmi::WmiObjectRef root = TwmiObject::GetRootSetting(*services, server->SiteID());
  wmi::WmiObjectArray scriptMaps = root->Property("ScriptMaps").AsArray();
  // The map is already present, so nothing is written and repeated installs keep one map.
  if (ExistExt(scriptMaps, processor)) return;
  DebugOut("not ExistExt(ScriptMaps, ProcessorName)");
  const wmi::WmiObjectRef map = TwmiObject::NewScriptMap(*services);
  map->SetProperty("Extensions", "*");
  map->SetProperty("Flags", 1);
  map->SetProperty("IncludedVerbs", "all verbs");
  map->SetProperty("ScriptProcessor", processor);
  scriptMaps.push_back(map);
  root->SetProperty("ScriptMaps", scriptMaps);
  root->Put_();
}

void UnInstallSiteExt(TWebServer* server, std::string_view processorName) {
  if (dynamic_cast<TIISWebServer*>(server) == nullptr) return;
  const std::string processor = Quoted(processorName);
  const auto locator = TwmiObject::CreateLocator();
  const auto services = TwmiObject::ConnectServer(*locator);
  const wmi::WmiObjectRef root = TwmiObject::GetRootSetting(*services, server->SiteID());
  wmi::WmiObjectArray scriptMaps = root->Property("ScriptMaps").AsArray();
  const int32_t index = IndexOfExt(scriptMaps, processor);
  if (index == -1) return;
  DebugOut("ExistExt(ScriptMaps, ProcessorName)");
  // Only the element at the first match is removed; later maps with the same processor stay.
  DeleteVariantArrayItem(scriptMaps, static_cast<size_t>(index));
  root->SetProperty("ScriptMaps", scriptMaps);
  root->Put_();
}

}  // namespace iis6

// --- IIS 7 forms ---

namespace iis7 {

// Any non-null server is accepted, and nothing is searched first, so each call appends another
// handler. The site is addressed by its live ServerComment. A renamed or missing site therefore
// makes the Get raise. The processor path is stored unquoted.
void InstallSiteExt(TWebServer* server, std::string_view processorName) {
  if (server == nullptr) return;
  const auto services = ConnectWebAdministration();
  const wmi::WmiObjectRef section =
      services->Get(SectionPath("HandlersSection", server->GetComment()));
  wmi::WmiObjectArray handlers = section->Property("Handlers").AsArray();
  const wmi::WmiObjectRef handler = services->Get("HandlerAction");
  handler->SetProperty("Name", kExtensionHandlerName);
  handler->SetProperty("Modules", "IsapiModule");
  handler->SetProperty("ScriptProcessor", processorName);
  handler->SetProperty("RequireAccess", 0);
  handler->SetProperty("Verb", "*");
  handler->SetProperty("Path", "*");
  handlers.push_back(handler);
  section->SetProperty("Handlers", handlers);
  section->Put_();
}

void UnInstallSiteExt(TWebServer* server, std::string_view processorName) {
  if (server == nullptr) return;
  const auto services = ConnectWebAdministration();
  const wmi::WmiObjectRef section =
      services->Get(SectionPath("HandlersSection", server->GetComment()));
  wmi::WmiObjectArray handlers = section->Property("Handlers").AsArray();
  // Removes every match and keeps the other handlers in their order.
  std::erase_if(handlers, [&](const wmi::WmiObjectRef& handler) {
    return AnsiSameText(handler->Property("ScriptProcessor").AsText(), processorName);
  });
  section->SetProperty("Handlers", handlers);
  section->Put_();
}

}  // namespace iis7

}  // namespace ivl
