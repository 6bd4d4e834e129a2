/*
 * The IIS 7 model, reached through WMI in root/WebAdministration. The server list connects once
 * and enumerates Site instances by name. Each server then fetches its site object, its ID, its
 * filter list and its directory list as it is created. Filters live in the IsapiFiltersSection for
 * the site's location. Each add or delete rewrites the whole IsapiFilters array and commits it,
 * then makes the same change in the in-memory list. Failing calls raise wmi::EOleException.
 */
#include "console/iis/wmi_iis_server.h"

#include "base/ansi_text.h"
#include "core/diag/debug_trace.h"
#include "core/util/env_refs.h"

namespace ivl {

namespace {

constexpr const char* kNamespace = "root/WebAdministration";

// Object paths carry values as they stand: a name with a double quote makes a path the
// provider refuses.
std::string Quoted(std::string_view value) { return "\"" + std::string(value) + "\""; }

}  // namespace

// --- TIIS7Servers ---

TIIS7Servers::~TIIS7Servers() { Close(); }

// Does nothing once open. If the locator or the connection throws, opened_ stays false.
void TIIS7Servers::Open() {
  if (opened_) return;
  locator_ = wmi::CreateOleObject("WbemScripting.SWbemLocator");
  services_ = locator_->ConnectServer(serverName_, kNamespace);
  opened_ = true;
}

void TIIS7Servers::Close() {
  locator_.reset();
  opened_ = false;
}

// Clears the list first. All names are collected before any server is made, so an error in Create
// keeps the servers made so far and passes the error on.
void TIIS7Servers::EnumWebServers() {
  if (!opened_) return;
  ClearItems();
  std::vector<std::string> names;
  for (const wmi::WmiObjectRef& site : services_->InstancesOf("Site"))
    names.push_back(site->Property("Name").AsText());
  for (const std::string& name : names) TIIS7Server::Create(*this, name);
}

TIIS7Server* TIIS7Servers::Get(int32_t index) const {
  return static_cast<TIIS7Server*>(TWebServers::Get(index));
}

// Throws when there is no connection, so callers never receive a null reference.
wmi::ISWbemServices& TIIS7Servers::Services() const {
  if (!services_)
    throw wmi::EOleException(wmi::WBEM_E_FAILED, "IISWebServers object is not activated");
  return *services_;
}

// --- TIIS7Server ---

TIIS7Server& TIIS7Server::Create(TIIS7Servers& owner, std::string_view name) {
  // The server is added to the owner's list before anything is fetched. Under a closed list it
  // stays there with no site, filters or directories.
  TIIS7Server& server = owner.AddItem(std::unique_ptr<TIIS7Server>(new TIIS7Server(owner, name)));
  if (!owner.Opened()) {
    DebugOut("IISWebServers object is not activated");
    return server;
  }
  try {
    server.site_ = owner.Services().Get(server.SitePath());
    server.id_ = server.site_->Property("ID").AsText();
    server.filterList_ = std::make_unique<TIIS7Filters>(server, server.name_);
    server.dirList_ = std::make_unique<TIIS7WebDirectorys>(server);
  } catch (...) {
    owner.RemoveItem(&server);
    throw;
  }
  return server;
}

TIIS7Server::~TIIS7Server() = default;

// For example, the name Demo gives Site.Name="Demo".
std::string TIIS7Server::SitePath() const { return "Site.Name=" + Quoted(name_); }

// Only a server created under an open list has a filter list; any other server raises here.
TFilters& TIIS7Server::Filters() {
  if (!filterList_)
    throw wmi::EOleException(wmi::WBEM_E_FAILED, "IISWebServers object is not activated");
  return *filterList_;
}

// Builds the directory list on first use if Create did not build it.
TWebDirectorys* TIIS7Server::WebDirectorys() {
  if (!dirList_) dirList_ = std::make_unique<TIIS7WebDirectorys>(*this);
  return dirList_.get();
}

void TIIS7Server::Start() { owner_->Services().ExecMethod(SitePath(), "Start"); }

void TIIS7Server::Stop() { owner_->Services().ExecMethod(SitePath(), "Stop"); }

// --- TIIS7Filters ---

TIIS7Filters::TIIS7Filters(TIIS7Server& server, std::string_view location)
    : server_(&server), location_(location) {
  // The section is fetched and the list filled during construction, so a WMI failure escapes from
  // the constructor and so from TIIS7Server::Create.
  LoadSection();
  EnumFilters();
}

TIIS7Filters::~TIIS7Filters() { ClearItems(); }

TIIS7Filter* TIIS7Filters::Get(int32_t index) const {
  return static_cast<TIIS7Filter*>(TFilters::Get(index));
}

// Gives the section key: the quoted location, then the quoted application-host path.
std::string TIIS7Filters::SectionPath() const {
  return "IsapiFiltersSection.Location=" + Quoted(location_) + ",Path=" + Quoted(wmi::kAppHostPath);
}

void TIIS7Filters::LoadSection() { section_ = server_->Owner().Services().Get(SectionPath()); }

// Searches only the in-memory list, ignoring case; it reloads that list first only if no section
// has been loaded.
TFilter* TIIS7Filters::FindFilter(std::string_view name) {
  if (!section_) EnumFilters();
  for (int32_t i = 0; i < Count(); ++i)
    if (AnsiSameText(Get(i)->Name(), name)) return Get(i);
  return nullptr;
}

TFilter* TIIS7Filters::AddFilter(std::string_view name, std::string_view path) {
  if (!section_) LoadSection();
  // Adding a name that already exists returns the existing filter and writes nothing.
  if (TFilter* existing = FindFilter(name)) return existing;
  wmi::ISWbemServices& services = server_->Owner().Services();
  // The write works on a freshly fetched section object; section_ is left as it was.
  const wmi::WmiObjectRef section = services.Get(SectionPath());
  const wmi::WmiObjectRef element = services.Get("IsapiFilterElement");
  element->SetProperty("Path", path);
  element->SetProperty("Enabled", true);
  element->SetProperty("Name", name);
  // Reads the whole array, appends the new element, writes it back and commits it with Put_. The
  // in-memory item is added only after Put_ returns.
  wmi::WmiObjectArray filters = section->Property("IsapiFilters").AsArray();
  filters.push_back(element);
  section->SetProperty("IsapiFilters", filters);
  section->Put_();
  return &AddItem(std::make_unique<TIIS7Filter>(name, path));
}

bool TIIS7Filters::DeleteFilter(std::string_view name) {
  if (!section_) LoadSection();
  // An absent name counts as success, and nothing is written.
  if (FindFilter(name) == nullptr) return true;
  const wmi::WmiObjectRef section = server_->Owner().Services().Get(SectionPath());
  wmi::WmiObjectArray filters = section->Property("IsapiFilters").AsArray();
  // Takes out every element whose name matches, ignoring case, so duplicates go as well.
  std::erase_if(filters, [&](const wmi::WmiObjectRef& element) {
    return AnsiSameText(element->Property("Name").AsText(), name);
  });
  section->SetProperty("IsapiFilters", filters);
  section->Put_();
  // Walks backwards, so removing an item does not shift the indexes still to be visited.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (AnsiSameText(Get(i)->Name(), name)) RemoveItem(Get(i));
  return true;
}

// Clears the list and reloads the section, so the list shows what is stored rather than earlier
// edits.
void TIIS7Filters::EnumFilters() {
  ClearItems();
  LoadSection();
  for (const wmi::WmiObjectRef& element : section_->Property("IsapiFilters").AsArray())
    AddItem(std::make_unique<TIIS7Filter>(element->Property("Name").AsText(),
                                          element->Property("Path").AsText()));
}

// --- TIIS7WebDirectorys ---

void TIIS7WebDirectory::SetPhysicalPath(std::string_view value) {
  // Environment references in the value are expanded when it is stored.
  physicalPath_ = ExpandEnvRefs(value);
}

TIIS7WebDirectorys::TIIS7WebDirectorys(TIIS7Server& server) : server_(&server) {
  for (const wmi::WmiObjectRef& dir : server_->Owner().Services().InstancesOf("VirtualDirectory")) {
    // InstancesOf returns the virtual directories of every site; only those whose SiteName matches
    // this server's name, ignoring case, are kept.
    if (!AnsiSameText(dir->Property("SiteName").AsText(), server_->Name())) continue;
    auto entry = std::make_unique<TIIS7WebDirectory>();
    entry->SetPhysicalPath(dir->Property("PhysicalPath").AsText());
    AddItem(std::move(entry));
  }
}

TIIS7WebDirectory* TIIS7WebDirectorys::Get(int32_t index) {
  return static_cast<TIIS7WebDirectory*>(TWebDirectorys::Get(index));
}

}  // namespace ivl
