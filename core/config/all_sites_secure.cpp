/*
 * Implements the root of the configuration: it owns the site list, creates each site with a
 * pointer back to itself, finds a site by its name key, and saves, loads and defaults its own
 * values. In each of these the shared rule set handled by TGeneralSecure goes first, so the root's
 * own values and the "SecureList" sites come after the rule-set part.
 */
#include "core/config/all_sites_secure.h"

#include <memory>
#include <string>
#include <utility>

#include "core/diag/debug_trace.h"

namespace ivl {

// The sites are cleared in the destructor body, so each one is destroyed while the root it points
// back to is still whole.
TAllSitesSecure::~TAllSitesSecure() { sites_.Clear(); }

TSiteSecure& TAllSitesSecure::CreateSite() {
  // This root becomes each new site's owner, and Append returns a reference to the stored site.
  return sites_.Append(std::make_unique<TSiteSecure>(this));
}

TSiteSecure& TAllSitesSecure::AddSite(std::string_view siteName, std::string_view domainName) {
  TSiteSecure& site = CreateSite();
  // Defaults come first so that the name, domain and Enabled set below override them.
  site.SetDefaults();
  site.SetSiteName(siteName);
  site.SetDomainName(domainName);
  site.Enabled = true;
  return site;
}

const TSiteSecure* TAllSitesSecure::FindSiteName(std::string_view name) const {
  // The key is built once, and matching depends on NameKey and LookupKey producing the same form.
  const std::string key = LookupKey(name);
  for (const TSiteSecure& site : sites_.Items()) {
    DebugOut(std::string_view(site.SiteName()));
    if (site.NameKey() == key) return &site;
  }
  return nullptr;
}

TSiteSecure* TAllSitesSecure::FindSiteName(std::string_view name) {
  // Reuses the const search and casts the result back, since this overload is reached only through
  // a non-const root.
  return const_cast<TSiteSecure*>(std::as_const(*this).FindSiteName(name));
}

void TAllSitesSecure::SaveToSection(TKSTSection& section) const {
  TGeneralSecure::SaveToSection(section);
  TKSTValues& values = section.Values();
  values.WriteString("ReportFile", ReportFile);
  values.WriteBool("ReportEnabled", ReportEnabled);
  values.WriteBool("SqlEnabled", SqlEnabled);
  // Site subsections are named by list position only.
  TKSTSection& list = section.AddSection("SecureList");
  int32_t index = 0;
  for (const TSiteSecure& site : sites_.Items())
    site.SaveToSection(list.AddSection(std::to_string(index++)));
}

void TAllSitesSecure::LoadFromSection(const TKSTSection& section) {
  TGeneralSecure::LoadFromSection(section);
  const TKSTValues& values = section.Values();
  ReportFile = values.ReadString("ReportFile", ReportFile);
  ReportEnabled = values.ReadBool("ReportEnabled", ReportEnabled);
  SqlEnabled = values.ReadBool("SqlEnabled", SqlEnabled);
  // Without "SecureList" the current sites stay. With it, even when it has no subsections, every
  // current site is removed.
  if (const TKSTSection* list = section.FindSection("SecureList")) {
    sites_.Clear();
    // Each site is appended before it loads, so a load that throws leaves that site in the list.
    for (int32_t i = 0; i < list->Count(); ++i) CreateSite().LoadFromSection(*list->Get(i));
  }
}

void TAllSitesSecure::SetDefaults() {
  TGeneralSecure::SetDefaults();
  ReportFile.clear();
  ReportEnabled = true;
  SqlEnabled = false;
}

}  // namespace ivl
