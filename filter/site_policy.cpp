/*
 * Builds one policy per site from the configuration model, sharing one compiled object per
 * distinct pattern text through patterns_. The constructor walks the sites and fills each policy.
 * AddPatterns turns enabled entries into rules through Compile, which reports each unusable text
 * once. BuildPrefilter then numbers a site's rules, keywords first, builds its prefilter and
 * records the usable rules it leaves uncovered. Find upper-cases a trimmed name into the caller's
 * key and looks it up by string_view, with no new key string.
 */
#include "filter/site_policy.h"

#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "base/ansi_text.h"
#include "core/diag/debug_trace.h"

namespace ivl {

namespace {
// fetch_add gives every object in the process a distinct generation from 1, even across threads.
std::atomic<uint64_t> g_nextGeneration{1};
}  // namespace

TSitePolicies::TSitePolicies(const TAllSitesSecure& root, TErrorSink onError, bool prefilter,
                             const std::string& prefilterCache)
    : onError_(std::move(onError)), generation_(g_nextGeneration.fetch_add(1)) {
  const int32_t count = root.Count();
  for (int32_t i = 0; i < count; ++i) {
    const auto* site = dynamic_cast<const TSiteSecure*>(root.Get(i));
    if (site == nullptr) continue;
    // The first site of a name wins, as in the model's own look-up; later ones are never found.
    if (sites_.find(site->NameKey()) != sites_.end()) continue;
    TSitePolicy policy;
    policy.enabled = site->Enabled;
    policy.filterType = site->FilterType;
    for (const THTTPMethod& method : site->HTTPMethods.Items()) {
      policy.methods.push_back({method.Name(), method.Enabled});
    }
    policy.locks = TLockTable(site->LockFolders);
    AddPatterns(site->KeywordFilters, policy.keywords);
    AddPatterns(site->SqlinjectionFilters, policy.sqlInjections);
    for (const auto* list : {&policy.keywords, &policy.sqlInjections}) {
      // One rule that asks for headers is enough: a single keyword with headers true sets
      // needsRawHeaders.
      for (const TPatternRule& rule : *list) policy.needsRawHeaders |= rule.headers;
    }
    // Runs after both lists are filled, because rule numbers index keywords then sqlInjections.
    if (prefilter) BuildPrefilter(policy, prefilterCache);
    sites_.emplace(site->NameKey(), std::move(policy));
  }
}

void TSitePolicies::BuildPrefilter(TSitePolicy& policy, const std::string& cache) {
  std::vector<std::string_view> patterns;
  std::vector<bool> usable;
  for (const auto* list : {&policy.keywords, &policy.sqlInjections}) {
    for (const TPatternRule& rule : *list) {
      // A pattern that never matches needs no prefilter and no PCRE2 either. One that asks for
      // UTF reads a subject with its invalid bytes replaced, which the prefilter never scans:
      // PCRE2 alone tries it.
      patterns.push_back(rule.compiled->Valid() && !rule.compiled->Utf()
                             ? std::string_view(rule.pattern)
                             : std::string_view());
      usable.push_back(rule.compiled->Valid());
    }
  }
  // A site with no enabled patterns keeps a null prefilter.
  if (patterns.empty()) return;
  policy.prefilter = std::make_unique<TPatternPrefilter>(patterns, cache);
  if (policy.prefilter->FromCache()) ++fromCache_;
  translated_ += policy.prefilter->TranslatedPatterns();
  // The scanner fault is told at most once per object, however many sites hit it.
  if (policy.prefilter->ScannerRefused() && !scannerReported_ && onError_) {
    scannerReported_ = true;
    onError_(fmt::format(
        "the pattern scanner (libhs {}) misses matches here, so the patterns it would "
        "scan are all tried with PCRE2, which is slower; Hyperscan does not have this fault",
        PrefilterScannerVersion()));
  }
  for (size_t i = 0; i < patterns.size(); ++i) {
    // Unusable rules stay out of uncovered since they never match.
    if (usable[i] && !policy.prefilter->Covers(i))
      policy.uncovered.push_back(static_cast<uint32_t>(i));
  }
  covered_ += policy.prefilter->CoveredCount();
}

const TSitePolicy* TSitePolicies::Find(std::string_view instanceId, std::string& key) const {
  AnsiUpperCaseInto(Trim(instanceId), key);
  const auto it = sites_.find(std::string_view(key));
  return it == sites_.end() ? nullptr : &it->second;
}

const TCompiledPattern* TSitePolicies::Compile(const std::string& pattern) {
  // Repeated text returns the same object, so an unusable pattern held by two sites and two lists
  // is counted and told once.
  if (auto it = patterns_.find(pattern); it != patterns_.end()) return it->second.get();
  auto compiled = std::make_unique<TCompiledPattern>(pattern, onError_);
  if (!compiled->Valid()) {
    ++unusable_;
    DebugOut("RegEx Compile Fail:{},{}", pattern, compiled->Error());
    if (onError_) {
      onError_(fmt::format("pattern \"{}\" is not used, it never matches: {}", pattern,
                           compiled->Error()));
    }
  }
  const TCompiledPattern* result = compiled.get();
  // Unusable patterns are kept too, so every rule gets a non-null pointer and repeats stay silent.
  patterns_.emplace(pattern, std::move(compiled));
  return result;
}

void TSitePolicies::AddPatterns(const TPatternFilters& list, std::vector<TPatternRule>& out) {
  for (const TPatternFilter& entry : list.Items()) {
    // Disabled entries get no rule and no compilation, so they take no rule number.
    if (!entry.Enabled) continue;
    TPatternRule rule;
    rule.pattern = entry.Name();
    rule.url = entry.URL;
    rule.queryString = entry.QueryString;
    rule.headers = entry.Headers;
    rule.compiled = Compile(entry.Name());
    out.push_back(std::move(rule));
  }
}

}  // namespace ivl
