/*
 * Builds one list of loaded filter libraries shared by all sites, and a chain per site id. Load
 * keys each library by its resolved path, so a file named by several sites, or by two paths
 * leading to it, is loaded once. It leaves unready filters out of a chain, marks that site
 * unavailable, and orders the rest by priority. Chains point into libraries_, so TerminateAll
 * clears them before unloading.
 */
#include "w3svc/filter_set.h"

#include <algorithm>
#include <cstdlib>

#include "w3svc/host_log.h"

namespace ivl {

namespace {

// Higher SF_NOTIFY_ORDER_* first; a library without one counts as low.
isapi::DWORD Priority(const FilterLibrary* lib) {
  // Example: order bits 0x00080000 stay as they are, and none become 0x00020000, the same as
  // naming that value.
  isapi::DWORD order = lib->Flags() & 0x000E0000u;
  return order == 0 ? 0x00020000u : order;
}

std::string LibraryKey(const std::string& path) {
  // realpath fails for a path that does not exist; the path as written is then the key.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

}  // namespace

FilterSet::~FilterSet() { TerminateAll(); }

void FilterSet::Load(const WebConfig& config) {
  for (const SiteConfig& site : config.sites) {
    SiteFilterChain chain;
    for (const FilterEntry& entry : site.filters) {
      const FilterLibrary* lib = nullptr;
      std::string key = LibraryKey(entry.path);
      // An empty path is never shared: each such entry gets its own object, whose Problem() is "no
      // FilterPath".
      if (auto it = byPath_.find(key); it != byPath_.end() && !entry.path.empty()) {
        lib = it->second;
      } else {
        std::unique_ptr<FilterLibrary> loaded = FilterLibrary::Load(entry.path);
        lib = loaded.get();
        if (lib->Ready()) {
          HostLog(HostLogLevel::Info, "loaded filter " + entry.name + " (" + entry.path + ")");
        } else {
          HostLog(HostLogLevel::Error,
                  "filter " + entry.name + " (" + entry.path + ") failed: " + lib->Problem());
        }
        if (!entry.path.empty()) byPath_.emplace(key, lib);
        libraries_.push_back(std::move(loaded));
      }
      if (!lib->Ready()) {
        std::string why = "filter " + entry.name + " (" + entry.path + "): " + lib->Problem();
        HostLog(HostLogLevel::Error, "site " + site.id + " will answer 503: " + why);
        // Only the first problem is kept for the chain; every one is logged.
        if (!chain.unavailable) chain.problem = why;
        chain.unavailable = true;
        continue;
      }
      chain.filters.push_back(lib);
    }
    // stable_sort keeps the configured order among equal priorities. Example: orders 0x00020000,
    // 0x00080000 and none give 0x00080000 first, then the other two as configured.
    std::stable_sort(
        chain.filters.begin(), chain.filters.end(),
        [](const FilterLibrary* a, const FilterLibrary* b) { return Priority(a) > Priority(b); });
    chains_[site.id] = std::move(chain);
  }
}

size_t FilterSet::ReadyCount() const {
  return static_cast<size_t>(
      std::count_if(libraries_.begin(), libraries_.end(),
                    [](const std::unique_ptr<FilterLibrary>& lib) { return lib->Ready(); }));
}

const SiteFilterChain& FilterSet::ForSite(const std::string& siteId) const {
  static const SiteFilterChain kNone;
  auto it = chains_.find(siteId);
  return it == chains_.end() ? kNone : it->second;
}

void FilterSet::TerminateAll() {
  // The chains and byPath_ point into libraries_, so they go first and nothing is left pointing at
  // an unloaded library.
  chains_.clear();
  byPath_.clear();
  for (auto it = libraries_.rbegin(); it != libraries_.rend(); ++it) (*it)->Terminate();
  libraries_.clear();
}

}  // namespace ivl
