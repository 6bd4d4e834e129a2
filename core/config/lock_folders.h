// The lock folders of one site: the physical paths its requests may map to.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/base/kst_base.h"
#include "core/config/name_key.h"
#include "core/config/owned_list.h"

namespace ivl {

class TLockFolders;

// One allowed folder: a request's physical path must be Name or lie below it.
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

  // The entry, enabled or not, that holds Path and lies deepest: Path is the entry's name or lies
  // below it, by whole path components and byte for byte (see base/folder_path.h), so /srv/www
  // holds neither /srv/www-old nor /SRV/WWW. Of entries naming the same folder the first wins.
  // Null when none. What a disabled entry means is the caller's business.
  const TLockFolder* FindLockFolder(std::string_view path) const;
  TLockFolder* FindLockFolder(std::string_view path) {
    return const_cast<TLockFolder*>(std::as_const(*this).FindLockFolder(path));
  }

  // One subsection per entry, named with the folder path, holding "Enabled".
  void SaveToSection(TKSTSection& section) const;
  // Appends one entry per subsection in stream order ("Enabled" defaults to true). The caller
  // clears the list first.
  void LoadFromSection(const TKSTSection& section);
};

}  // namespace ivl
