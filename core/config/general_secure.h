// TGeneralSecure: the rule set of one scope (the root, a site or a folder) and the base of the
// three scope classes. Scopes own their child scopes: sites under the root, folders under a
// site. A scope is saved into and loaded from a settings-container section ("config.dat").
#pragma once

#include <cstdint>
#include <string>

#include "core/base/kst_base.h"
#include "core/base/stream.h"
#include "core/config/buffer_overflows.h"
#include "core/config/http_methods.h"
#include "core/config/pattern_filters.h"
#include "core/config/rule_switches.h"

namespace ivl {

class TGeneralSecure {
 public:
  TGeneralSecure(const TGeneralSecure&) = delete;
  TGeneralSecure& operator=(const TGeneralSecure&) = delete;
  virtual ~TGeneralSecure() = default;

  // The scope that owns this one, or null.
  TGeneralSecure* Owner() const { return owner_; }

  // The rule set. A new scope has every limit 0, every flag off, empty lists and empty error
  // pages; SetDefaults fills it.
  TBufferOverflows BufferOverflows;
  THTTPMethods HTTPMethods;
  TKeywordFilters KeywordFilters;
  TShellCode ShellCode;
  TExploitsProtect ExploitsProtect;
  TDirectoryTransversal DirectoryTransversal;
  TEncodingAbuse EncodingAbuse;
  TSqlinjectionFilters SqlinjectionFilters;
  std::string ErrorFile404;
  std::string ErrorFile406;

  // Child scopes (sites of the root, folders of a site), in list order; Get is null out of range.
  virtual int32_t Count() const { return 0; }
  virtual const TGeneralSecure* Get(int32_t /*index*/) const { return nullptr; }
  TGeneralSecure* Get(int32_t index) {
    return const_cast<TGeneralSecure*>(static_cast<const TGeneralSecure*>(this)->Get(index));
  }

  // Writes the scope into Section, which should be empty (subsections are always appended).
  virtual void SaveToSection(TKSTSection& section) const;
  // Reads the scope from Section. What the section lacks keeps the current values, except the
  // keyword and SQL-injection lists (and a site's lock folders), which are emptied in any case,
  // and the unsaved request-body flags of the exploit, traversal and encoding parts (cleared).
  // Raises EConvertError for a site's "FilterType" that is not a number; the scope then keeps
  // what was loaded before the error.
  virtual void LoadFromSection(const TKSTSection& section);
  // The default rule set; child scopes are not touched.
  virtual void SetDefaults();
  // Copies what a save would write (a save into a temporary container, then a load).
  void Assign(const TGeneralSecure& source);

  // Whole settings files. Loading reads the entire container first, so a container error
  // (EFOpenError, EStreamError "Error read from stream") leaves this scope untouched; only
  // EConvertError can stop a load half-way.
  void SaveToStream(TStream& stream) const;
  void LoadFromStream(TStream& stream);
  void SaveToFile(const std::string& fileName) const;  // EFCreateError
  void LoadFromFile(const std::string& fileName);

 protected:
  explicit TGeneralSecure(TGeneralSecure* owner) : owner_(owner) {}

 private:
  TGeneralSecure* owner_;
};

// The default error page: the running program's directory followed by "Tavrel.html".
std::string DefaultErrorFile();

}  // namespace ivl
