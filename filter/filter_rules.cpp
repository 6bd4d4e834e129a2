/*
 * Builds, once from the root configuration, each site's enabled keyword and SQL-injection rules,
 * each pointing at a compiled pattern held in one cache keyed by pattern text. The constructor
 * walks the root's entries, AddPatterns copies each enabled entry's flags and asks Compile for its
 * pattern, and ForSite finds a site's rules by a linear search on its pointer. Compile reports an
 * unusable pattern only on its first compile and caches it anyway.
 */
#include "filter/filter_rules.h"

#include "core/config/general_secure.h"
#include <utility>

#include <fmt/format.h>

#include "core/diag/debug_trace.h"

namespace ivl {

TFilterRules::TFilterRules(const TGeneralSecure& root, TErrorSink onError)
    : onError_(std::move(onError)) {
  const int32_t count = root.Count();
  // A negative count reserves nothing rather than wrapping to a huge size.
  sites_.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) {
    const auto* site = dynamic_cast<const TSiteSecure*>(root.Get(i));
    if (site == nullptr) continue;
    TSiteRules rules;
    rules.site = site;
    AddPatterns(site->KeywordFilters, rules.keywords);
    AddPatterns(site->SqlinjectionFilters, rules.sqlInjections);
    for (const auto* list : {&rules.keywords, &rules.sqlInjections}) {
      // True when any rule of either list is tried on headers.
      for (const TPatternRule& rule : *list) rules.needsRawHeaders |= rule.headers;
    }
    sites_.push_back(std::move(rules));
  }
}

const TSiteRules* TFilterRules::ForSite(const TSiteSecure* site) const noexcept {
  for (const TSiteRules& rules : sites_) {
    if (rules.site == site) return &rules;
  }
  return nullptr;
}

const TCompiledPattern* TFilterRules::Compile(const std::string& pattern) {
  // A repeated text returns the cached object and is not reported again.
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
  // The map owns the object; its address stays valid after the move into the map.
  const TCompiledPattern* result = compiled.get();
  patterns_.emplace(pattern, std::move(compiled));
  return result;
}

void TFilterRules::AddPatterns(const TPatternFilters& list, std::vector<TPatternRule>& out) {
  for (const TPatternFilter& entry : list.Items()) {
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
