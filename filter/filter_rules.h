// What the request checks need of the loaded configuration, prepared once at start-up: for each
// site its enabled keyword and SQL-injection patterns, compiled, in list order, and its method
// and lock-folder entries. The configuration is read-only while the filter is loaded, so this
// view never changes either and any number of request threads read it without locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/pattern_filters.h"
#include "core/config/site_secure.h"
#include "filter/compiled_pattern.h"
#include "filter/filter_log.h"

namespace ivl {

class TGeneralSecure;

struct TPatternRule {
  std::string pattern;  // the entry's Name, for traces and details
  bool url = false;
  bool queryString = false;
  bool headers = false;
  const TCompiledPattern* compiled = nullptr;  // never null; an unusable one never matches
};

struct TSiteRules {
  const TSiteSecure* site = nullptr;
  std::vector<TPatternRule> keywords;  // enabled entries only
  std::vector<TPatternRule> sqlInjections;
  bool needsRawHeaders = false;  // some rule is tried on the raw header block
};

class TFilterRules {
 public:
  // Compiles the patterns of every site of Root (each distinct pattern text once). A pattern
  // that is empty or does not compile never matches and is told to OnError here, once; so is the
  // first match error of each pattern, when it happens.
  explicit TFilterRules(const TGeneralSecure& root, TErrorSink onError = LogFilterError);
  TFilterRules(const TFilterRules&) = delete;
  TFilterRules& operator=(const TFilterRules&) = delete;

  // The prepared rules of Site (a site of the root given to the constructor), or null.
  const TSiteRules* ForSite(const TSiteSecure* site) const noexcept;

  size_t PatternCount() const { return patterns_.size(); }
  size_t UnusablePatternCount() const { return unusable_; }

 private:
  const TCompiledPattern* Compile(const std::string& pattern);
  void AddPatterns(const TPatternFilters& list, std::vector<TPatternRule>& out);

  std::vector<TSiteRules> sites_;
  std::map<std::string, std::unique_ptr<TCompiledPattern>, std::less<>> patterns_;
  size_t unusable_ = 0;
  TErrorSink onError_;
};

}  // namespace ivl
