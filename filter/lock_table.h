// A site's lock folders as the URL-map check searches them: every folder's name in the form paths
// are compared in (base/folder_path.h) with its Enabled flag, packed side by side in one buffer.
// A search then reads a line or two of memory instead of following a pointer to each folder and
// another to its name, which on a busy host have left the caches since the last request.
#pragma once

#include <string>
#include <string_view>

#include "core/config/lock_folders.h"

namespace ivl {

// A table's packed names, referred to (not owned): what a thread keeps of its site between
// requests.
class TLockKeys {
 public:
  TLockKeys() = default;

  // True when the deepest folder that holds Path (already in its compared form: NormalPathInto)
  // is enabled; false when that folder is disabled or none holds it. By whole components and byte
  // for byte: /srv/www admits neither /srv/www-old nor /SRV/WWW. Of folders with the same name
  // the first decides, as in the folder list's own search.
  bool AdmitsNormal(std::string_view normalPath) const;

 private:
  friend class TLockTable;
  explicit TLockKeys(std::string_view packed) : packed_(packed) {}
  std::string_view packed_;
};

class TLockTable {
 public:
  TLockTable() = default;
  // The folders in list order; a name that holds nothing (empty, or climbing above its start) is
  // left out.
  explicit TLockTable(const TLockFolders& folders);

  TLockKeys Keys() const { return TLockKeys(packed_); }
  bool AdmitsNormal(std::string_view normalPath) const { return Keys().AdmitsNormal(normalPath); }
  // For any path: one with a ".." component lies in no folder.
  bool Admits(std::string_view path) const;

 private:
  // Per folder: one byte Enabled, the name's length in four bytes, then the name.
  std::string packed_;
};

}  // namespace ivl
