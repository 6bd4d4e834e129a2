/*
 * Builds and persists the ordered pattern lists. Add always appends, FindOrAdd appends only when
 * no entry has the same key, and ResetTo rebuilds a list from defaults through FindOrAdd. Saving
 * writes one named subsection of flags per entry. Loading appends through Add, so it never merges
 * with entries already present.
 */
#include "core/config/pattern_filters.h"

#include <memory>

namespace ivl {

TPatternFilter& TPatternFilters::Add(std::string_view pattern) {
  // Append takes ownership of the new entry; the name is set once the entry is in the list.
  TPatternFilter& filter = Append(std::make_unique<TPatternFilter>(this));
  filter.SetName(pattern);
  return filter;
}

TPatternFilter& TPatternFilters::FindOrAdd(std::string_view pattern) {
  if (TPatternFilter* found = Find(pattern)) return *found;
  TPatternFilter& filter = Add(pattern);
  filter.URL = true;
  filter.QueryString = true;
  filter.Headers = false;
  filter.PostData = false;
  filter.Enabled = true;
  return filter;
}

void TPatternFilters::ResetTo(std::initializer_list<std::string_view> patterns) {
  Clear();
  // Because FindOrAdd is used, a default repeated in the list would yield a single entry.
  for (std::string_view pattern : patterns) FindOrAdd(pattern);
}

void TPatternFilters::SaveToSection(TKSTSection& section) const {
  for (const TPatternFilter& filter : Items()) {
    TKSTValues& values = section.AddSection(filter.Name()).Values();
    values.WriteBool("URL", filter.URL);
    values.WriteBool("QueryString", filter.QueryString);
    values.WriteBool("Headers", filter.Headers);
    values.WriteBool("PostData", filter.PostData);
    values.WriteBool("Enabled", filter.Enabled);
  }
}

void TPatternFilters::LoadFromSection(const TKSTSection& section) {
  for (int32_t i = 0; i < section.Count(); ++i) {
    const TKSTSection& sub = *section.Get(i);
    const TKSTValues& values = sub.Values();
    // Duplicate subsection names give duplicate entries, and an absent "Headers" key loads as on,
    // where FindOrAdd would set it off.
    TPatternFilter& filter = Add(sub.Name);
    filter.URL = values.ReadBool("URL", true);
    filter.QueryString = values.ReadBool("QueryString", true);
    filter.Headers = values.ReadBool("Headers", true);
    filter.PostData = values.ReadBool("PostData", true);
    filter.Enabled = values.ReadBool("Enabled", true);
  }
}

void TKeywordFilters::SetDefaults() { ResetTo({"SYSTEM32", "CMD.EXE", "ROOT.EXE", "SCRIPT>"}); }

void TSqlinjectionFilters::SetDefaults() {
  ResetTo({"XP_REG", "XP_CMDSHELL", "'--", "UNION SELECT", "';DECLARE", "';DROP", "';TRUNCATE",
           "';DELETE", "';OR", "';HAVING"});
}

}  // namespace ivl
