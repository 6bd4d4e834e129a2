// What the request checks need of each site, prepared once at start-up and keyed by the site's
// name, so a request finds everything about its site with one look-up: the enabled flag and
// filter type, the method entries, the lock folders, and the enabled keyword and SQL-injection
// patterns compiled, in list order. The configuration is read-only while the filter is loaded,
// so the policies never change either and any number of request threads read them without locks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/config/all_sites_secure.h"
#include "core/config/pattern_filters.h"
#include "core/config/site_secure.h"
#include "filter/compiled_pattern.h"
#include "filter/filter_log.h"
#include "filter/lock_table.h"
#include "filter/prefilter/prefilter_engine.h"

namespace ivl {

struct TPatternRule {
  std::string pattern;  // the entry's Name, for traces and details
  bool url = false;
  bool queryString = false;
  bool headers = false;
  const TCompiledPattern* compiled = nullptr;  // never null; an unusable one never matches
};

struct TMethodRule {
  std::string name;  // as stored, compared ignoring case
  bool enabled = false;
};

// What every clean request reads comes first, in one or two cache lines.
struct TSitePolicy {
  bool enabled = false;
  uint8_t filterType = 0;
  bool needsRawHeaders = false;  // some rule is tried on the raw header block
  // Rules are numbered keywords first, then SQL-injection patterns. The prefilter covers the
  // rules it can; Uncovered lists, in order, the usable rules it leaves to PCRE2 alone.
  std::unique_ptr<TPatternPrefilter> prefilter;
  std::vector<uint32_t> uncovered;
  TLockTable locks;                         // the site's lock folders
  std::vector<TMethodRule> methods;         // every entry, in list order
  std::vector<TPatternRule> keywords;       // enabled entries only
  std::vector<TPatternRule> sqlInjections;  // enabled entries only
};

class TSitePolicies {
 public:
  // Prepares every site of Root (each distinct pattern text compiled once). A pattern that is
  // empty or does not compile never matches and is told to OnError here, once; so is the first
  // match error of each pattern, when it happens. Root must outlive this object. Without
  // Prefilter every pattern is tried with PCRE2 alone (the tests compare the two). The prefilter's
  // compiled databases are shared through PrefilterCache, a folder, when one is given.
  explicit TSitePolicies(const TAllSitesSecure& root, TErrorSink onError = LogFilterError,
                         bool prefilter = true, const std::string& prefilterCache = {});
  TSitePolicies(const TSitePolicies&) = delete;
  TSitePolicies& operator=(const TSitePolicies&) = delete;

  // The policy of the site named InstanceId by the model's rule (argument trimmed and
  // upper-cased, stored name upper-cased, the first site in list order wins), or null. Key is
  // the caller's storage for the look-up key, so a look-up need not allocate.
  const TSitePolicy* Find(std::string_view instanceId, std::string& key) const;

  // Different for every object made in this process, so a caller may remember a look-up.
  uint64_t Generation() const { return generation_; }

  size_t PatternCount() const { return patterns_.size(); }
  size_t UnusablePatternCount() const { return unusable_; }
  // Rules (over all sites) that the prefilter covers.
  size_t PrefilteredRuleCount() const { return covered_; }
  // Sites whose prefilter was read from the cache folder rather than compiled.
  size_t PrefiltersFromCache() const { return fromCache_; }
  // Patterns whose prefilter translation was made here rather than read from the cache folder.
  size_t PrefilterPatternsTranslated() const { return translated_; }

 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };

  const TCompiledPattern* Compile(const std::string& pattern);
  void AddPatterns(const TPatternFilters& list, std::vector<TPatternRule>& out);
  void BuildPrefilter(TSitePolicy& policy, const std::string& cache);

  std::unordered_map<std::string, TSitePolicy, KeyHash, std::equal_to<>> sites_;
  std::map<std::string, std::unique_ptr<TCompiledPattern>, std::less<>> patterns_;
  size_t unusable_ = 0;
  size_t covered_ = 0;
  size_t fromCache_ = 0;
  size_t translated_ = 0;
  bool scannerReported_ = false;
  TErrorSink onError_;
  uint64_t generation_;
};

}  // namespace ivl
