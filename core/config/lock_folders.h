// The lock folders of one site: the physical paths its requests may map to.
#pragma once

#include <string>
#include <string_view>

#include "core/base/kst_base.h"
#include "core/config/name_key.h"
#include "core/config/owned_list.h"

namespace ivl {

class TLockFolders;

// One allowed folder: a request's physical path must begin with Name.
class TLockFolder {
 public:
  explicit TLockFolder(TLockFolders* owner) : owner_(owner) {}
  TLockFolder(const TLockFolder&) = delete;
  TLockFolder& operator=(const TLockFolder&) = delete;

  TLockFolders* Owner() const { return owner_; }
  const std::string& Name() const { return name_.Name(); }
  const std::string& NameKey() const { return name_.Key(); }
  void SetName(std::string_view name) { name_.Set(name); }

  bool Enabled = false;

 private:
  TLockFolders* owner_;
  TNameWithKey name_;
};

class TLockFolders : public TOwnedList<TLockFolder> {
 public:
  // Appends a new entry (no search): Name as given, disabled.
  TLockFolder& Add(std::string_view name = {});

  // First entry whose upper-cased name equals the trimmed, upper-cased argument; null if none.
  const TLockFolder* Find(std::string_view name) const { return FindByKey(LookupKey(name)); }
  TLockFolder* Find(std::string_view name) { return FindByKey(LookupKey(name)); }

  // Find; when absent, appends the trimmed name, enabled. An existing entry is left as it is.
  TLockFolder& FindOrAdd(std::string_view name);

  // The entry, enabled or not, whose name is the longest prefix of the trimmed, upper-cased
  // Path (first of equal length wins; a plain text prefix, so C:\WEB covers C:\WEBSITE\X).
  // Null when none. What a disabled entry means is the caller's business.
  const TLockFolder* FindLockFolder(std::string_view path) const { return FindLongestPrefix(path); }
  TLockFolder* FindLockFolder(std::string_view path) { return FindLongestPrefix(path); }
  // FindLockFolder for a path already trimmed and upper-cased; allocates nothing.
  const TLockFolder* FindLockFolderByKey(std::string_view key) const {
    return FindLongestPrefixOfKey(key);
  }

  // One subsection per entry, named with the folder path, holding "Enabled".
  void SaveToSection(TKSTSection& section) const;
  // Appends one entry per subsection in stream order ("Enabled" defaults to true). The caller
  // clears the list first.
  void LoadFromSection(const TKSTSection& section);
};

}  // namespace ivl
