/*
 * Saves a folder as the shared rule-set block plus a FolderName value; a load keeps the current
 * name when that value is absent.
 */
#include "core/config/folder_secure.h"

namespace ivl {

void TFolderSecure::SaveToSection(TKSTSection& section) const {
  TGeneralSecure::SaveToSection(section);
  section.Values().WriteString("FolderName", FolderName());
}

void TFolderSecure::LoadFromSection(const TKSTSection& section) {
  TGeneralSecure::LoadFromSection(section);
  SetFolderName(section.Values().ReadString("FolderName", FolderName()));
}

}  // namespace ivl
