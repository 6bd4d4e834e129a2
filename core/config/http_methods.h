// The HTTP method allow-list of one rule set.
#pragma once

#include <string>
#include <string_view>

#include "core/base/kst_base.h"
#include "core/config/name_key.h"
#include "core/config/owned_list.h"

namespace ivl {

class THTTPMethods;

// One method of the allow-list. The filter allows a method only when some entry has its name
// and no entry of that name is disabled.
class THTTPMethod {
 public:
  explicit THTTPMethod(THTTPMethods* owner) : owner_(owner) {}
  THTTPMethod(const THTTPMethod&) = delete;
  THTTPMethod& operator=(const THTTPMethod&) = delete;

  THTTPMethods* Owner() const { return owner_; }
  const std::string& Name() const { return name_.Name(); }
  const std::string& NameKey() const { return name_.Key(); }
  void SetName(std::string_view name) { name_.Set(name); }

  bool Enabled = false;

 private:
  THTTPMethods* owner_;
  TNameWithKey name_;
};

class THTTPMethods : public TOwnedList<THTTPMethod> {
 public:
  // Appends a new entry (no search): Name as given, disabled.
  THTTPMethod& Add(std::string_view name = {});

  // First entry whose upper-cased name equals the trimmed, upper-cased argument; null if none.
  const THTTPMethod* Find(std::string_view name) const { return FindByKey(LookupKey(name)); }
  THTTPMethod* Find(std::string_view name) { return FindByKey(LookupKey(name)); }

  // Find; when absent, appends the trimmed name, enabled. An existing entry is left as it is.
  THTTPMethod& FindOrAdd(std::string_view name);

  // The 25 default methods: GET and POST enabled, the rest disabled.
  void SetDefaults();

  // One subsection per entry, named with the method, holding "Enabled".
  void SaveToSection(TKSTSection& section) const;
  // Clears the list, then one entry per subsection in stream order ("Enabled" defaults to true).
  void LoadFromSection(const TKSTSection& section);
};

}  // namespace ivl
