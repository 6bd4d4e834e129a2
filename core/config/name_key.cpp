/*
 * Stored names are only upper-cased, while look-up arguments are trimmed first. A stored name with
 * edge blanks is never found.
 */
#include "core/config/name_key.h"

#include "base/ansi_text.h"

namespace ivl {

std::string StoredNameKey(std::string_view name) { return AnsiUpperCase(name); }

std::string LookupKey(std::string_view argument) { return AnsiUpperCase(Trim(argument)); }

void TNameWithKey::Set(std::string_view name) {
  std::string key = StoredNameKey(name);
  name_.assign(name);
  key_ = std::move(key);
}

}  // namespace ivl
