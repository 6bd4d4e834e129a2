/*
 * Lists, in words, how one configuration differs from another. The rules shared by all sites and
 * the report settings come first. Then each site of To is matched by name with From, and last come
 * the sites only From has. Named lists are matched by upper-cased name and each entry is summed up
 * in a short state string. The rule blocks without such a summary are serialized as a save would
 * write them, and their bytes are compared, so any change there gives one line without detail.
 */
#include "console/settings/config_changes.h"

#include <map>

#include "base/ansi_text.h"
#include "core/base/kst_base.h"
#include "core/base/stream.h"

namespace ivl {

namespace {

// A part of a rule set as it would be saved.
template <typename Part>
std::string Saved(const Part& part) {
  // Two parts count as equal when they write the same section bytes.
  TKSTFile file;
  part.SaveToSection(file);
  TMemoryStream stream;
  file.SaveToStream(stream);
  return std::string(stream.View());
}

std::string Quoted(std::string_view text) {
  constexpr size_t kLongest = 80;
  // For example, a 200-character name becomes its first 80 characters, then "..." and "(200
  // characters)".
  if (text.size() <= kLongest) return "\"" + std::string(text) + "\"";
  return "\"" + std::string(text.substr(0, kLongest)) + "...\" (" + std::to_string(text.size()) +
         " characters)";
}

// Entries by upper-cased name, each with what a save writes of it.
template <typename List, typename Describe>
std::map<std::string, std::pair<std::string, std::string>> Entries(const List& list,
                                                                   Describe describe) {
  std::map<std::string, std::pair<std::string, std::string>> entries;
  for (const auto& entry : list.Items())
    entries.emplace(AnsiUpperCase(entry.Name()), std::make_pair(entry.Name(), describe(entry)));
  return entries;
}

template <typename List, typename Describe>
void CompareList(const std::string& where, const char* what, const List& from, const List& to,
                 Describe describe, std::vector<std::string>& lines) {
  const auto before = Entries(from, describe);
  const auto after = Entries(to, describe);
  // Additions and changes come in the order of the upper-cased names; removals follow. Renaming an
  // entry only in case keeps its key, so it gives no line unless its state changed.
  for (const auto& [key, entry] : after) {
    const auto old = before.find(key);
    if (old == before.end()) {
      lines.push_back(where + ": " + what + " " + Quoted(entry.first) + " added");
    } else if (old->second.second != entry.second) {
      lines.push_back(where + ": " + what + " " + Quoted(entry.first) + " changed (" +
                      old->second.second + " before, " + entry.second + " now)");
    }
  }
  for (const auto& [key, entry] : before)
    if (after.find(key) == after.end())
      lines.push_back(where + ": " + what + " " + Quoted(entry.first) + " removed");
}

std::string OnOff(bool on) { return on ? "on" : "off"; }

// For example "on, URL on, query off, headers on, post data off". The before and after strings of
// a changed entry are these texts.
std::string PatternState(const TPatternFilter& p) {
  return OnOff(p.Enabled) + ", URL " + OnOff(p.URL) + ", query " + OnOff(p.QueryString) +
         ", headers " + OnOff(p.Headers) + ", post data " + OnOff(p.PostData);
}

template <typename Named>
std::string EnabledState(const Named& entry) {
  return OnOff(entry.Enabled);
}

void CompareRules(const std::string& where, const TGeneralSecure& from, const TGeneralSecure& to,
                  std::vector<std::string>& lines) {
  CompareList(where, "SQL injection pattern", from.SqlinjectionFilters, to.SqlinjectionFilters,
              PatternState, lines);
  CompareList(where, "keyword pattern", from.KeywordFilters, to.KeywordFilters, PatternState,
              lines);
  CompareList(where, "HTTP method", from.HTTPMethods, to.HTTPMethods, EnabledState<THTTPMethod>,
              lines);
  // These blocks are compared as saved text, so a change names the block, not the value.
  if (Saved(from.BufferOverflows) != Saved(to.BufferOverflows))
    lines.push_back(where + ": buffer-overflow limits changed");
  if (Saved(from.ShellCode) != Saved(to.ShellCode))
    lines.push_back(where + ": shell-code switches changed");
  if (Saved(from.DirectoryTransversal) != Saved(to.DirectoryTransversal))
    lines.push_back(where + ": directory-traversal switches changed");
  if (Saved(from.EncodingAbuse) != Saved(to.EncodingAbuse))
    lines.push_back(where + ": encoding-abuse switches changed");
  if (Saved(from.ExploitsProtect) != Saved(to.ExploitsProtect))
    lines.push_back(where + ": exploit switches changed");
  if (from.ErrorFile404 != to.ErrorFile404 || from.ErrorFile406 != to.ErrorFile406)
    lines.push_back(where + ": error pages changed");
}

std::string Mode(const TSiteSecure& site) {
  // A switched-off site is "switched off" whatever its FilterType is.
  if (!site.Enabled) return "switched off";
  return site.FilterType == ftProtect ? "blocking" : "monitor only";
}

// Everything of a site a save writes, but for the two values the console's save itself sets.
std::string SavedSite(const TSiteSecure& site) {
  TKSTFile file;
  site.SaveToSection(file);
  // Both values are set alike on both sides, so differences in them never produce a line.
  file.Values().WriteBool("Modified", false);
  file.Values().WriteString("DomainName", "");
  TMemoryStream stream;
  file.SaveToStream(stream);
  return std::string(stream.View());
}

void CompareSite(const TSiteSecure& from, const TSiteSecure& to, std::vector<std::string>& lines) {
  const std::string where = "site " + to.SiteName();
  // Lines added after this mark belong to this site. The catch-all below is written only when none
  // was.
  const size_t first = lines.size();
  if (Mode(from) != Mode(to))
    lines.push_back(where + ": " + Mode(from) + " before, " + Mode(to) + " now");
  CompareRules(where, from, to, lines);
  CompareList(where, "allowed folder", from.LockFolders, to.LockFolders, EnabledState<TLockFolder>,
              lines);
  // Anything else a save writes (folder scopes, odd values): said once.
  if (lines.size() == first && SavedSite(from) != SavedSite(to))
    lines.push_back(where + ": other settings changed");
}

}  // namespace

std::vector<std::string> DescribeConfigChanges(const TAllSitesSecure& from,
                                               const TAllSitesSecure& to) {
  std::vector<std::string> lines;
  // The shared rules use the same comparisons as a site's, under their own label.
  CompareRules("the rules for all sites", from, to, lines);
  if (from.ReportFile != to.ReportFile || from.ReportEnabled != to.ReportEnabled ||
      from.SqlEnabled != to.SqlEnabled)
    lines.push_back("the report settings changed");
  for (const TSiteSecure& site : to.Sites().Items()) {
    if (const TSiteSecure* old = from.FindSiteName(site.SiteName())) {
      CompareSite(*old, site, lines);
    } else {
      // A new site gets one line with its mode; its rules are not listed.
      lines.push_back("site " + site.SiteName() + " added (" + Mode(site) + ")");
    }
  }
  for (const TSiteSecure& site : from.Sites().Items())
    if (to.FindSiteName(site.SiteName()) == nullptr)
      lines.push_back("site " + site.SiteName() + " removed");
  return lines;
}

bool LoadConfigBytes(TAllSitesSecure& config, std::string_view bytes) {
  // The load goes into a fresh object, so a throw leaves only what was read before it. That part
  // is assigned to Config either way.
  TAllSitesSecure loaded;
  bool whole = true;
  try {
    TMemoryStream stream(bytes);
    loaded.LoadFromStream(stream);
  } catch (const std::exception&) {
    whole = false;
  }
  config.Assign(loaded);
  return whole;
}

}  // namespace ivl
