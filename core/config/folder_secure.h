// TFolderSecure: the rule set of one folder of a site. Stored, loaded and copied with its site;
// nothing enforces it.
#pragma once

#include <string>
#include <string_view>

#include "core/config/general_secure.h"
#include "core/config/name_key.h"

namespace ivl {

class TFolderSecure final : public TGeneralSecure {
 public:
  // A folder of Owner (or a free-standing one); TSiteSecure::CreateFolder puts it in a site.
  explicit TFolderSecure(TGeneralSecure* owner = nullptr) : TGeneralSecure(owner) {}

  // The folder as the console gives it; the look-ups compare its upper-cased form.
  const std::string& FolderName() const { return folderName_.Name(); }
  const std::string& NameKey() const { return folderName_.Key(); }
  void SetFolderName(std::string_view name) { folderName_.Set(name); }

  // The rule-set block, then "FolderName".
  void SaveToSection(TKSTSection& section) const override;
  void LoadFromSection(const TKSTSection& section) override;

 private:
  TNameWithKey folderName_;
};

}  // namespace ivl
