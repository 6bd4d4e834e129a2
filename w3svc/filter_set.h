// Every filter library of this worker process and, per site, the filters that see its requests.
// A library is loaded and asked for its version once per process however many sites name it; a
// site with a filter that could not be made ready answers 503.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "w3svc/filter_library.h"
#include "w3svc/web_config.h"

namespace ivl {

struct SiteFilterChain {
  std::vector<const FilterLibrary*> filters;  // notification order
  bool unavailable = false;                   // some filter is not ready: the site answers 503
  std::string problem;
};

class FilterSet {
 public:
  FilterSet() = default;
  ~FilterSet();
  FilterSet(const FilterSet&) = delete;
  FilterSet& operator=(const FilterSet&) = delete;

  // Loads the filters of every site in "FilterLoadOrder" order and logs every problem.
  void Load(const WebConfig& config);
  const SiteFilterChain& ForSite(const std::string& siteId) const;
  // TerminateFilter for every ready library (last loaded first), then unloads them.
  void TerminateAll();

  size_t LibraryCount() const { return libraries_.size(); }
  size_t ReadyCount() const;
  size_t FailedCount() const { return LibraryCount() - ReadyCount(); }

 private:
  std::vector<std::unique_ptr<FilterLibrary>> libraries_;
  std::map<std::string, const FilterLibrary*> byPath_;
  std::map<std::string, SiteFilterChain> chains_;
};

}  // namespace ivl
