/*
 * Builds, searches and persists the lock folders of one site. FindLockFolder normalises the
 * request path once, then scans every entry and keeps the deepest folder that holds it. Saving
 * writes one subsection per entry. Loading only appends, so clearing the list first is the
 * caller's job.
 */
#include "core/config/lock_folders.h"

#include <memory>
#include <optional>

#include "base/ansi_text.h"
#include "base/folder_path.h"

namespace ivl {

TLockFolder& TLockFolders::Add(std::string_view name) {
  TLockFolder& folder = Append(std::make_unique<TLockFolder>(this));
  folder.SetName(name);
  return folder;
}

TLockFolder& TLockFolders::FindOrAdd(std::string_view name) {
  if (TLockFolder* found = Find(name)) return *found;
  TLockFolder& folder = Add(Trim(name));
  folder.Enabled = true;
  return folder;
}

const TLockFolder* TLockFolders::FindLockFolder(std::string_view path) const {
  std::string normal;
  // A path that cannot be normalised matches no folder.
  if (!NormalPathInto(path, normal)) return nullptr;
  const TLockFolder* best = nullptr;
  size_t bestLength = 0;
  for (const TLockFolder& folder : Items()) {
    // Entries whose names do not normalise are skipped and never match.
    const std::optional<std::string> name = NormalFolderName(folder.Name());
    // Every folder that holds the path is a component prefix of it: the longer, the deeper.
    if (!name || !InFolder(*name, normal)) continue;
    // The strict comparison keeps the first of equal lengths. For the path /srv/www/a, the entry
    // /srv/www (8 bytes) beats /srv (4 bytes).
    if (best == nullptr || name->size() > bestLength) {
      best = &folder;
      bestLength = name->size();
    }
  }
  return best;
}

void TLockFolders::SaveToSection(TKSTSection& section) const {
  for (const TLockFolder& folder : Items())
    section.AddSection(folder.Name()).Values().WriteBool("Enabled", folder.Enabled);
}

// There is no Clear here, so loading twice without clearing duplicates every entry.
void TLockFolders::LoadFromSection(const TKSTSection& section) {
  for (int32_t i = 0; i < section.Count(); ++i) {
    const TKSTSection& sub = *section.Get(i);
    TLockFolder& folder = Add(sub.Name);
    folder.Enabled = sub.Values().ReadBool("Enabled", true);
  }
}

}  // namespace ivl
