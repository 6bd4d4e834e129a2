// Keyword and SQL-injection pattern lists. Both hold the same kind of entry: a regular
// expression and where the filter tries it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/base/kst_base.h"
#include "core/config/name_key.h"
#include "core/config/owned_list.h"

namespace ivl {

class TPatternFilters;

// One pattern. Name is the regular expression, tried without regard to case. URL (the decoded
// path), QueryString (the decoded query) and Headers (the raw header block) say where it is
// tried; PostData is stored only; a disabled entry is not tried at all.
class TPatternFilter {
 public:
  explicit TPatternFilter(TPatternFilters* owner) : owner_(owner) {}
  TPatternFilter(const TPatternFilter&) = delete;
  TPatternFilter& operator=(const TPatternFilter&) = delete;

  TPatternFilters* Owner() const { return owner_; }
  const std::string& Name() const { return name_.Name(); }
  const std::string& NameKey() const { return name_.Key(); }
  void SetName(std::string_view pattern) { name_.Set(pattern); }

  bool URL = false;
  bool QueryString = false;
  bool Headers = false;
  bool PostData = false;
  bool Enabled = false;

 private:
  TPatternFilters* owner_;
  TNameWithKey name_;
};

using TKeywordFilter = TPatternFilter;
using TSqlinjectionFilter = TPatternFilter;

class TPatternFilters : public TOwnedList<TPatternFilter> {
 public:
  // Appends a new entry (no search): Name as given, every flag off.
  TPatternFilter& Add(std::string_view pattern = {});

  // First entry whose upper-cased pattern equals the trimmed, upper-cased argument; null if none.
  const TPatternFilter* Find(std::string_view pattern) const {
    return FindByKey(LookupKey(pattern));
  }
  TPatternFilter* Find(std::string_view pattern) { return FindByKey(LookupKey(pattern)); }

  // Find; when absent, appends the pattern unchanged (not trimmed) with URL and QueryString on,
  // Headers and PostData off, enabled. So a pattern with an outer blank is never found again
  // and each such call adds one more entry.
  TPatternFilter& FindOrAdd(std::string_view pattern);

  // One subsection per entry, named with the pattern, holding "URL", "QueryString", "Headers",
  // "PostData", "Enabled".
  void SaveToSection(TKSTSection& section) const;
  // Appends one entry per subsection in stream order (each flag defaults to true). The caller
  // clears the list first.
  void LoadFromSection(const TKSTSection& section);

 protected:
  TPatternFilters() = default;
  void ResetTo(std::initializer_list<std::string_view> patterns);
};

// The keyword patterns of one rule set.
class TKeywordFilters final : public TPatternFilters {
 public:
  // "SYSTEM32", "CMD.EXE", "ROOT.EXE", "SCRIPT>".
  void SetDefaults();
};

// The SQL-injection patterns of one rule set.
class TSqlinjectionFilters final : public TPatternFilters {
 public:
  // The ten default patterns, from "XP_REG" to "';HAVING".
  void SetDefaults();
};

}  // namespace ivl
