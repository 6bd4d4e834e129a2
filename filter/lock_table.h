// A site's lock folders as the URL-map check searches them: every folder's key (its name trimmed
// and upper-cased) with its Enabled flag, packed side by side in one buffer. A search then reads
// a line or two of memory instead of following a pointer to each folder and another to its name,
// which on a busy host have left the caches since the last request.
#pragma once

#include <string>
#include <string_view>

#include "core/config/lock_folders.h"

namespace ivl {

// A table's packed keys, referred to (not owned): what a thread keeps of its site between requests.
class TLockKeys {
 public:
  TLockKeys() = default;

  // True when the longest key that is a prefix of Path (the first of equal length) belongs to an
  // enabled folder; false when that folder is disabled or no key is a prefix. A plain text
  // prefix, as in the folder list's own search: C:\WEB admits C:\WEBSITE.
  bool Admits(std::string_view path) const;

 private:
  friend class TLockTable;
  explicit TLockKeys(std::string_view packed) : packed_(packed) {}
  std::string_view packed_;
};

class TLockTable {
 public:
  TLockTable() = default;
  // The folders in list order; an empty key is left out, since it is nobody's prefix.
  explicit TLockTable(const TLockFolders& folders);

  TLockKeys Keys() const { return TLockKeys(packed_); }
  bool Admits(std::string_view path) const { return Keys().Admits(path); }

 private:
  // Per folder: one byte Enabled, the key's length in four bytes, then the key.
  std::string packed_;
};

}  // namespace ivl
