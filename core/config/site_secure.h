// TSiteSecure: one protected web site, keyed by its site number as text (the INSTANCE_ID server
// variable), with its rule set, lock folders and folder scopes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/config/folder_secure.h"
#include "core/config/general_secure.h"
#include "core/config/lock_folders.h"
#include "core/config/name_key.h"
#include "core/config/owned_list.h"

namespace ivl {

// Filter type of a site: only ftProtect blocks; any other value only reports.
inline constexpr uint8_t ftUnknown = 0;
inline constexpr uint8_t ftMonitor = 1;
inline constexpr uint8_t ftProtect = 2;
inline constexpr std::array<std::string_view, 3> kFilterTypeNames = {"Unknown", "Monitor",
                                                                     "Protection"};

class TSiteSecure final : public TGeneralSecure {
 public:
  using TFolders = TOwnedList<TFolderSecure, TSiteSecure>;

  // A site of Owner (or a free-standing one) with FilterType ftProtect and an empty rule set;
  // TAllSitesSecure::CreateSite and AddSite put one in a root.
  explicit TSiteSecure(TGeneralSecure* owner = nullptr);
  ~TSiteSecure() override;

  // The folders the physical path of a request must lie under.
  TLockFolders LockFolders;

  // The site number as decimal text. Stored untrimmed; look-ups compare it upper-cased.
  const std::string& SiteName() const { return siteName_.Name(); }
  const std::string& NameKey() const { return siteName_.Key(); }
  void SetSiteName(std::string_view name) { siteName_.Set(name); }

  bool Enabled = false;  // a disabled site is not checked at all
  bool Modified = false;
  std::string DomainName;
  uint8_t FilterType = ftProtect;

  uint8_t GetFilterType() const { return FilterType; }
  void SetFilterType(uint8_t value) { FilterType = value; }
  void SetDomainName(std::string_view text) { DomainName.assign(text); }

  // Folder scopes, in list order. Remove through Folders().Remove(folder).
  const TFolders& Folders() const { return folders_; }
  TFolders& Folders() { return folders_; }
  int32_t Count() const override { return folders_.Count(); }
  const TGeneralSecure* Get(int32_t index) const override { return folders_.Get(index); }
  using TGeneralSecure::Get;

  // Appends a new folder with an empty rule set and no name.
  TFolderSecure& CreateFolder();
  // First folder whose upper-cased name equals the trimmed, upper-cased argument; null if none.
  const TFolderSecure* FindFolder(std::string_view name) const;
  TFolderSecure* FindFolder(std::string_view name);
  // FindFolder; when absent, a new folder named Name unchanged, without default rules.
  TFolderSecure& FindOrAddFolder(std::string_view name);
  // The folder whose name is the longest prefix of the trimmed, upper-cased path; null if none.
  const TFolderSecure* FindBestFolder(std::string_view path) const;
  TFolderSecure* FindBestFolder(std::string_view path);

  // The rule-set block, "LockFolders", "SiteName", "Enabled", "Modified", "DomainName",
  // "FilterType" (decimal text), then the folders under "SecureList".
  void SaveToSection(TKSTSection& section) const override;
  // Raises EConvertError when "FilterType" is not a number; the site keeps what was read
  // before it (rule set, lock folders, name, flags, domain) and its folders are not rebuilt.
  // A FilterType out of byte range keeps its low eight bits.
  void LoadFromSection(const TKSTSection& section) override;
  // The default rule set, then FilterType := ftUnknown.
  void SetDefaults() override;

 private:
  TFolders folders_;
  TNameWithKey siteName_;
};

}  // namespace ivl
