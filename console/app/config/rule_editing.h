// The commands of the rule editor: the rows of each rule list of the chosen site, the edits
// (check boxes, patterns, Yes/No flags, limits, folders), inserting and deleting entries, check
// all / uncheck all, and saving "config.dat". Edits go straight into the configuration model;
// Modified says whether there were edits since the last save.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/app/config/action_outcome.h"
#include "console/app/config/config_environment.h"
#include "console/app/config/rule_rows.h"
#include "console/app/config/site_rows.h"

namespace ivl {

class RuleEditing {
 public:
  explicit RuleEditing(ConfigEnvironment environment) : env_(std::move(environment)) {}

  const ConfigEnvironment& Environment() const { return env_; }
  std::vector<SiteListRow> Sites() const { return ListSites(env_.webServers); }

  // Chooses the rule set of a site; a site without a record gets one with the defaults, as at
  // the console's start. An empty id chooses none.
  void SelectSite(const SiteListRow& site);
  void SelectNone() {
    siteId_.clear();
    comment_.clear();
  }
  bool HasSite() const { return !siteId_.empty(); }
  const std::string& SiteId() const { return siteId_; }

  // The rows of a list of the chosen site (empty without one).
  std::vector<RuleRow> Rows(RuleType type) const;
  int RowCount(RuleType type) const;

  // Every edit below marks the editor modified. Rows out of range are ignored.
  void SetChecked(RuleType type, int row, bool checked);
  // The pattern as typed: not trimmed, not compiled, not compared with the others.
  void SetPattern(RuleType type, int row, std::string_view pattern);
  void SetFlag(RuleType type, int row, PatternFlag flag, bool on);
  // Buffer-overflow limit of a display row, kept within 0..65535.
  void SetLimit(int row, int32_t value);
  // The lock folder's name as chosen (not trimmed).
  void SetFolder(int row, std::string_view folder);

  // The entry dialog's rule: the trimmed text is not empty and the list has no entry of that
  // name (trimmed, letter case ignored).
  bool CanAdd(RuleType type, std::string_view text) const;
  // A pattern (all four flags on, enabled) or a method (upper-cased, disabled) from the trimmed
  // text; the row of the entry. -1 when the text cannot be added.
  int Add(RuleType type, std::string_view text);
  // A lock folder; when the site has it already (trimmed, letter case ignored) that entry's row,
  // unchanged, and Added is false.
  struct FolderRow {
    int row = -1;
    bool added = false;
  };
  FolderRow AddFolder(std::string_view folder);
  // Frees the entry of a variable list's row.
  void Delete(RuleType type, int row);

  // Check all: types 0 to 4 and 7 (the buffer-overflow and shell-code lists stay as they are);
  // uncheck all: every type. Both mark the editor modified, also when nothing changed.
  void CheckAll(RuleType type);
  void UncheckAll(RuleType type);

  bool Modified() const { return modified_; }
  void MarkModified() { modified_ = true; }

  // Commits the edits (the site's Modified and DomainName, when there were edits) and writes
  // the whole model to "config.dat", also when nothing changed. A save that fails leaves the
  // editor modified, so nothing is lost when the console asks again on closing.
  ActionOutcome Save();

 private:
  TSiteSecure* Site() const;

  ConfigEnvironment env_;
  std::string siteId_;
  std::string comment_;
  bool modified_ = false;
};

}  // namespace ivl
