// TAllSitesSecure: the root of "config.dat". Its own rule set and report values are stored
// only; its sites are what the filter checks. After a load the filter reads it from many
// threads at once: every const member is a pure read (FindSiteName also writes the debug trace).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/config/general_secure.h"
#include "core/config/owned_list.h"
#include "core/config/site_secure.h"

namespace ivl {

class TAllSitesSecure final : public TGeneralSecure {
 public:
  using TSites = TOwnedList<TSiteSecure, TAllSitesSecure>;

  // An empty root: no sites, empty rule set (call SetDefaults for the default rules).
  TAllSitesSecure() : TGeneralSecure(nullptr) {}
  ~TAllSitesSecure() override;

  std::string ReportFile;
  bool ReportEnabled = false;
  bool SqlEnabled = false;

  // The sites, in list order. Remove one through Sites().Remove(site).
  const TSites& Sites() const { return sites_; }
  TSites& Sites() { return sites_; }
  int32_t Count() const override { return sites_.Count(); }
  const TGeneralSecure* Get(int32_t index) const override { return sites_.Get(index); }
  using TGeneralSecure::Get;

  // Appends a new site as TSiteSecure's constructor makes it (FilterType ftProtect, empty rules).
  TSiteSecure& CreateSite();
  // Always appends a new site (no search): default rules (so FilterType ftUnknown), SiteName and
  // DomainName as given, Enabled.
  TSiteSecure& AddSite(std::string_view siteName, std::string_view domainName);

  // The first site whose upper-cased SiteName equals the trimmed, upper-cased Name; null if
  // none. Each SiteName compared is written to the debug trace first.
  const TSiteSecure* FindSiteName(std::string_view name) const;
  TSiteSecure* FindSiteName(std::string_view name);

  // The rule-set block, "ReportFile", "ReportEnabled", "SqlEnabled", then the sites under
  // "SecureList" as subsections "0", "1", ...
  void SaveToSection(TKSTSection& section) const override;
  // When "SecureList" is present every site is replaced by one new site per subsection, in
  // stream order (their names are not looked at). A site whose "FilterType" is not a number
  // stops the load with EConvertError: the sites before it stay, it stays partly loaded, the
  // ones after it are missing.
  void LoadFromSection(const TKSTSection& section) override;
  // The default rule set, then ReportFile empty, ReportEnabled on, SqlEnabled off. Sites stay.
  void SetDefaults() override;

 private:
  TSites sites_;
};

}  // namespace ivl
