#include "console/iis/iis_server.h"

#include <cstdint>
#include <functional>

#include "base/ansi_text.h"
#include "core/base/rtl_object.h"
#include "core/diag/debug_trace.h"

namespace ivl {

namespace {

using adsi::ADsBuildEnumerator;
using adsi::ADsEnumerateNext;
using adsi::ADsGetObject;
using adsi::IADs;
using adsi::IADsContainer;

// Walks the direct children of Container and hands each one of class Wanted (compared exactly)
// to Found, in the order the directory delivers them. A failing enumerator ends the walk quietly.
void WalkChildren(const std::shared_ptr<IADsContainer>& container, std::string_view wanted,
                  const std::function<void(const std::shared_ptr<IADs>&)>& found) {
  // A null container yields no children.
  if (!container) return;
  std::unique_ptr<adsi::IEnumVARIANT> enumerator;
  adsi::HRESULT hr = ADsBuildEnumerator(container, enumerator);
  if (adsi::Failed(hr)) return;
  std::vector<std::shared_ptr<IADs>> elements;
  uint32_t fetched = 0;
  // The loop ends on a failing HRESULT or on a fetch that brings nothing. Fetching one at a time
  // makes elements[0] the current child.
  while (adsi::Succeeded(hr)) {
    hr = ADsEnumerateNext(*enumerator, 1, elements, fetched);
    if (fetched == 0) break;
    if (elements[0]->Class() == wanted) found(elements[0]);
  }
}

void ChildNames(const std::shared_ptr<IADsContainer>& container, std::string_view wanted,
                std::vector<std::string>& names) {
  // Cleared first, so names holds only this walk. It stays empty for a null container or a failing
  // enumerator.
  names.clear();
  WalkChildren(container, wanted,
               [&](const std::shared_ptr<IADs>& child) { names.push_back(child->Name()); });
}

// Binds both interfaces of a directory, quietly: on failure neither is kept.
void BindDirectory(const std::string& adsPath, std::shared_ptr<IADsContainer>& container,
                   std::shared_ptr<IADs>& ads) {
  // The container is bound first and is dropped again when the IADs bind fails, so callers can
  // test either pointer.
  if (adsi::Failed(ADsGetObject(adsPath, container))) {
    DebugOut("ADsGetObject(IID_IADsContainer) failed");
    container.reset();
    return;
  }
  if (adsi::Failed(ADsGetObject(adsPath, ads))) {
    DebugOut("ADsGetObject(IID_IADs) failed");
    ads.reset();
    container.reset();
  }
}

// ADSI class names that select which children a walk keeps.
constexpr const char* kWebServerClass = "IIsWebServer";
constexpr const char* kVirtualDirClass = "IIsWebVirtualDir";
constexpr const char* kDirectoryClass = "IIsWebDirectory";
constexpr const char* kFilterClass = "IIsFilter";
constexpr const char* kFiltersClass = "IIsFilters";
// Name of the filter list key under a site.
constexpr const char* kFiltersNode = "Filters";

}  // namespace

// --- TIISWebServers ---

TIISWebServers::~TIISWebServers() { Close(); }

void TIISWebServers::Open() {
  // A second Open while opened does nothing.
  if (opened_) {
    DebugOut("Already activated");
    return;
  }
  if (adsi::Failed(ADsGetObject("IIS://" + machine_ + "/w3svc", container_))) {
    DebugOut("ADsGetObject(IID_IADsContainer) failed");
    // Records the ADSI error code and text for OpenError and leaves opened_ false. CreateIISObjct
    // raises only when that code is E_FAIL.
    openError_ = adsi::ADsGetLastError(openErrorText_);
    container_.reset();
    return;
  }
  // Success clears any earlier error, so a retried Open reports nothing stale.
  openError_ = adsi::S_OK;
  openErrorText_.clear();
  opened_ = true;
}

void TIISWebServers::Close() {
  if (!opened_) {
    DebugOut("not activated");
    return;
  }
  // Servers are cleared before the container they were bound from is released.
  ClearAll();
  container_.reset();
  opened_ = false;
}

void TIISWebServers::EnumWebServers() {
  // A closed model keeps its current list untouched.
  if (!opened_) return;
  ClearAll();
  std::vector<std::string> names;
  EnumWebServersObj(names);
  // Rebuilds the list from scratch, in the order the directory delivers the sites.
  for (const std::string& name : names) TIISWebServer::Create(*this, name);
}

TIISWebServer* TIISWebServers::Get(int32_t index) const {
  return static_cast<TIISWebServer*>(TWebServers::Get(index));
}

void TIISWebServers::EnumWebServersObj(std::vector<std::string>& names) {
  names.clear();
  if (!opened_) {
    DebugOut("not activated");
    return;
  }
  ChildNames(container_, kWebServerClass, names);
}

// --- TIISWebServer ---

TIISWebServer& TIISWebServer::Create(TIISWebServers& owner, std::string_view siteId) {
  // The server joins the list before binding, so a closed owner still gets an unbound entry. A
  // bind that throws removes the entry again before rethrowing.
  TIISWebServer& server =
      owner.AddItem(std::unique_ptr<TIISWebServer>(new TIISWebServer(owner, siteId)));
  if (!owner.Opened()) {
    DebugOut("IISWebServers object is not activated");
    return server;
  }
  try {
    server.ads_ = owner.Container()->GetObject(kWebServerClass, siteId);
  } catch (...) {
    owner.RemoveItem(&server);
    throw;
  }
  return server;
}

TIISWebServer::~TIISWebServer() = default;

adsi::IADs& TIISWebServer::Site() {
  // An entry created while its owner was closed raises E_ADS_OBJECT_UNBOUND on every property or
  // method.
  if (!ads_) throw adsi::EOleSysError(adsi::E_ADS_OBJECT_UNBOUND);
  return *ads_;
}

std::string TIISWebServer::GetComment() { return Site().InvokeGet("ServerComment"); }

void TIISWebServer::SetComment(std::string_view value) {
  Site().InvokePut("ServerComment", value);
  // SetInfo commits the cached property to the metabase.
  Site().InvokeMethod("SetInfo");
}

TVirtualDir* TIISWebServer::GetRootDir() {
  DebugOut("GetRootDir");
  const std::string path = "IIS://" + owner_->Machine() + "/W3SVC/" + id_ + "/ROOT";
  if (rootDir_) {
    DebugOut("Assigned(FRooDir)");
  } else {
    DebugOut("not Assigned(FRooDir), {}", path);
    rootDir_ = std::make_unique<TIISWebVirtualDir>(*this, path);
  }
  DebugOut("Result = 0x{:08X}", reinterpret_cast<uintptr_t>(rootDir_.get()));
  return rootDir_.get();
}

TFilters& TIISWebServer::Filters() {
  // Built on first use; its constructor enumerates the filters at once.
  if (!filterList_)
    filterList_ =
        std::make_unique<TIISWebFilters>(*this, "IIS://" + owner_->Machine() + "/w3svc/" + id_);
  return *filterList_;
}

void TIISWebServer::Start() { Site().InvokeMethod("Start"); }

void TIISWebServer::Stop() { Site().InvokeMethod("Stop"); }

// --- TIISWebFilters ---

TIISWebFilters::TIISWebFilters(TIISWebServer& owner, std::string adsPath)
    : owner_(&owner), adsPath_(std::move(adsPath)) {
  EnumFilters();
}

TIISWebFilters::~TIISWebFilters() { ClearAll(); }

TIISWebFilter* TIISWebFilters::Get(int32_t index) const {
  return static_cast<TIISWebFilter*>(TFilters::Get(index));
}

// Binds the Filters key twice: as a container to walk its children, and through the site as IADs
// for FilterLoadOrder. A site without Filters leaves both null, and callers test iisFilters_.
void TIISWebFilters::GetIISFiltersObjs() {
  filtersAds_.reset();
  iisFilters_.reset();
  if (adsi::Failed(ADsGetObject(adsPath_ + "/" + kFiltersNode, iisFilters_))) {
    DebugOut("ADsGetObject(\"/Filters\", IID_IADsContainer) failed");
    iisFilters_.reset();
    return;
  }
  std::shared_ptr<IADsContainer> site;
  if (adsi::Failed(ADsGetObject(adsPath_, site))) {
    DebugOut("ADsGetObject(IID_IADsContainer) failed");
    iisFilters_.reset();
    return;
  }
  filtersAds_ = site->GetObject(kFiltersClass, kFiltersNode);
}

void TIISWebFilters::EnumFilters() {
  ClearAll();
  GetIISFiltersObjs();
  if (!iisFilters_) return;
  WalkChildren(iisFilters_, kFilterClass, [&](const std::shared_ptr<IADs>& child) {
    AddItem(std::make_unique<TIISWebFilter>(child));
  });
}

TFilter* TIISWebFilters::FindFilter(std::string_view name) {
  // Re-enumerates when the list was never bound, for example after the site gained its Filters
  // key.
  if (!iisFilters_) EnumFilters();
  // Both sides are upper-cased, so cv_vornex finds CV_VORNEX.
  const std::string wanted = AnsiUpperCase(name);
  for (int32_t i = 0; i < Count(); ++i) {
    TIISWebFilter* filter = Get(i);
    if (AnsiUpperCase(filter->Name()) == wanted) return filter;
  }
  return nullptr;
}

TFilter* TIISWebFilters::AddFilter(std::string_view name, std::string_view path) {
  if (!iisFilters_) GetIISFiltersObjs();
  // The site's Filters key is created and bound again. If it still cannot be bound,
  // E_PATH_NOT_FOUND is raised.
  if (!iisFilters_) {
    // A site without a filter list gets one, so that the filter asked for is registered.
    std::shared_ptr<IADsContainer> site;
    const adsi::HRESULT hr = ADsGetObject(adsPath_, site);
    if (adsi::Failed(hr)) throw adsi::EOleSysError(hr);
    site->Create(kFiltersClass, kFiltersNode)->SetInfo();
    GetIISFiltersObjs();
    if (!iisFilters_) throw adsi::EOleSysError(adsi::E_PATH_NOT_FOUND);
  }
  const std::shared_ptr<IADs> filter = iisFilters_->Create(kFilterClass, name);
  filter->Put("FilterPath", path);
  filter->SetInfo();
  EnumFilters();
  // Only a filter the directory now reports is appended to the load order.
  TFilter* result = FindFilter(name);
  if (result != nullptr) {
    std::string order(Trim(GetFilterLoadOrder()));
    // An order "old" and name CV_VORNEX give "old,CV_VORNEX"; an empty or blank order gives just
    // the name.
    order = order.empty() ? std::string(name) : order + "," + std::string(name);
    SetFilterLoadOrder(order);
  }
  return result;
}

bool TIISWebFilters::DeleteFilter(std::string_view name) {
  // Re-enumerates so that the current store is searched. A name not found writes nothing and still
  // reports true.
  EnumFilters();
  if (FindFilter(name) == nullptr) {
    DebugOut("Filter not found");
    return true;
  }
  iisFilters_->Delete(kFilterClass, name);
  // Every entry naming the filter goes, also one with blanks around it or a second one: the web
  // host trims the entries, and a name left without its key would stop the site from starting.
  // The other entries stay exactly as they are.
  std::vector<std::string> order;
  // For " CV_VORNEX ,old" and name CV_VORNEX, the split gives " CV_VORNEX " and "old". The first
  // trims and upper-cases to the name and goes, leaving "old".
  SplitByChar(',', GetFilterLoadOrder(), order);
  const std::string wanted = AnsiUpperCase(Trim(name));
  std::erase_if(order,
                [&](const std::string& entry) { return AnsiUpperCase(Trim(entry)) == wanted; });
  std::string joined;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i > 0) joined += ',';
    joined += order[i];
  }
  SetFilterLoadOrder(joined);
  // Rebuilds the list so that it no longer holds the deleted filter.
  EnumFilters();
  return true;
}

// Empty without a Filters key, so AddFilter then starts the order with the new name.
std::string TIISWebFilters::GetFilterLoadOrder() {
  if (!iisFilters_) {
    DebugOut("IISFilters is null");
    return {};
  }
  return filtersAds_->Get("FilterLoadOrder");
}

// Commits at once; without a Filters key nothing is written.
void TIISWebFilters::SetFilterLoadOrder(std::string_view value) {
  if (!iisFilters_) {
    DebugOut("IISFilters is null");
    return;
  }
  filtersAds_->Put("FilterLoadOrder", value);
  filtersAds_->SetInfo();
}

// --- TIISWebVirtualDir ---

TIISWebVirtualDir::TIISWebVirtualDir(TIISWebServer& server, std::string adsPath, const void* owner,
                                     std::string_view ownerClass)
    : server_(&server),
      adsPath_(std::move(adsPath)),
      dirList_(std::make_unique<TIISWebDirectorys>()) {
  DebugOut("TIISWebVirtualDir.Create");
  DebugOut("Owner = {:08X}", reinterpret_cast<uintptr_t>(owner != nullptr ? owner : server_));
  DebugOut("ClassName = {}", ownerClass);
  DebugOut("AdsPath = {}", adsPath_);
  // Binding happens at construction. A failed bind leaves the directory with no path and no
  // children.
  BindDirectory(adsPath_, container_, ads_);
  if (ads_) {
    DebugOut("Before TIISWebDirectorys.Create");
    DebugOut("Create Ok");
  }
}

TIISWebVirtualDir::~TIISWebVirtualDir() {
  // Child directories are cleared before the subdirectory list is released.
  ClearAll();
  dirList_.reset();
}

TWebDirectorys* TIISWebVirtualDir::WebDirectorys() { return dirList_.get(); }

// An unbound directory has no path and no children.
std::string TIISWebVirtualDir::GetPath() { return ads_ ? ads_->Get("Path") : std::string(); }

void TIISWebVirtualDir::SetPath(std::string_view value) {
  if (ads_) ads_->Put("Path", value);
}

TIISWebVirtualDir* TIISWebVirtualDir::Get(int32_t index) {
  return static_cast<TIISWebVirtualDir*>(TVirtualDir::Get(index));
}

void TIISWebVirtualDir::EnumVirtualDirsObj(std::vector<std::string>& names) {
  ChildNames(container_, kVirtualDirClass, names);
}

void TIISWebVirtualDir::EnumDirectorysObj(std::vector<std::string>& names) {
  ChildNames(container_, kDirectoryClass, names);
}

// Each child's path is the parent's plus "/name", so .../1/ROOT and images give .../1/ROOT/images.
// Each child binds itself in its constructor.
void TIISWebVirtualDir::EnumVirtualDirs() {
  ClearAll();
  std::vector<std::string> names;
  EnumVirtualDirsObj(names);
  for (const std::string& name : names)
    AddItem(std::make_unique<TIISWebVirtualDir>(*server_, adsPath_ + "/" + name, this,
                                                "TIISWebVirtualDir"));
}

// The subdirectory list is rebuilt from scratch on each call.
void TIISWebVirtualDir::EnumDirectorys() {
  dirList_->ClearAll();
  std::vector<std::string> names;
  EnumDirectorysObj(names);
  for (const std::string& name : names)
    dirList_->Add(std::make_unique<TIISWebDirectory>(*server_, adsPath_ + "/" + name));
}

TIISWebVirtualDir* TIISWebVirtualDirs::Get(int32_t index) const {
  return static_cast<TIISWebVirtualDir*>(TVirtualDirs::Get(index));
}

// --- TIISWebDirectory ---

TIISWebDirectory::TIISWebDirectory(TIISWebServer& server, std::string adsPath)
    : server_(&server),
      adsPath_(std::move(adsPath)),
      virtualDirList_(std::make_unique<TIISWebVirtualDirs>()),
      dirList_(std::make_unique<TIISWebDirectorys>()) {
  // Binds the same way a virtual directory does, with the same quiet failure.
  BindDirectory(adsPath_, container_, ads_);
}

TIISWebDirectory::~TIISWebDirectory() {
  dirList_.reset();
  virtualDirList_.reset();
}

TWebDirectorys* TIISWebDirectory::WebDirectorys() { return dirList_.get(); }

void TIISWebDirectory::EnumVirtualDirsObj(std::vector<std::string>& names) {
  ChildNames(container_, kVirtualDirClass, names);
}

void TIISWebDirectory::EnumDirectorysObj(std::vector<std::string>& names) {
  ChildNames(container_, kDirectoryClass, names);
}

// Virtual directories under a plain directory go into their own list, which is passed to each
// child as its owner.
void TIISWebDirectory::EnumVirtualDirs() {
  virtualDirList_->ClearAll();
  std::vector<std::string> names;
  EnumVirtualDirsObj(names);
  for (const std::string& name : names)
    virtualDirList_->Add(std::make_unique<TIISWebVirtualDir>(
        *server_, adsPath_ + "/" + name, virtualDirList_.get(), "TIISWebVirtualDirs"));
}

void TIISWebDirectory::EnumDirectorys() {
  dirList_->ClearAll();
  std::vector<std::string> names;
  EnumDirectorysObj(names);
  for (const std::string& name : names)
    dirList_->Add(std::make_unique<TIISWebDirectory>(*server_, adsPath_ + "/" + name));
}

TIISWebDirectory* TIISWebDirectorys::Get(int32_t index) {
  return static_cast<TIISWebDirectory*>(TWebDirectorys::Get(index));
}

}  // namespace ivl
