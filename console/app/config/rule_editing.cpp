/*
 * Maps the rule editor's rows onto the chosen site's configuration record and edits that record in
 * place. Every command first finds the site through Site(), which looks the stored id up in the
 * shared model on each call, so a command does nothing while no site is chosen or the model is
 * absent. The helpers in the anonymous namespace turn a rule type and display row into the model's
 * storage: a pattern list, one of four switch fields, a buffer-overflow record, or an entry of the
 * method or folder list. Edits set modified_, and Save() clears it only once the file is written
 * or taken in from disk.
 */
#include "console/app/config/rule_editing.h"

#include <algorithm>
#include <array>
#include <exception>

#include "base/ansi_text.h"
#include "console/settings/guarded_files.h"
#include "core/diag/debug_trace.h"

namespace ivl {

namespace {

// Only the two pattern-list types have a TPatternFilters; the null for every other type is how the
// callers below tell pattern lists from the rest.
TPatternFilters* Patterns(TSiteSecure& site, RuleType type) {
  if (type == RuleType::kSqlInjection) return &site.SqlinjectionFilters;
  if (type == RuleType::kKeyword) return &site.KeywordFilters;
  return nullptr;
}

// The four switches a fixed list of four rows shows, in display order.
std::array<bool*, 4> Switches(TSiteSecure& site, RuleType type) {
  // The pointers aim into the site record, so writing through them edits the model; any other type
  // gets the empty array of four nulls.
  switch (type) {
    case RuleType::kDirectoryTraversal: {
      TDirectoryTransversal& d = site.DirectoryTransversal;
      return {&d.DirectoryURL, &d.DirectoryQuery, &d.DirectoryHeader, &d.DirectoryPostData};
    }
    case RuleType::kEncodingAbuse: {
      TEncodingAbuse& e = site.EncodingAbuse;
      return {&e.EncodingURL, &e.EncodingQuery, &e.EncodingHeader, &e.EncodingPostData};
    }
    case RuleType::kShellCode: {
      TShellCode& s = site.ShellCode;
      return {&s.URL, &s.Query, &s.Header, &s.PostData};
    }
    default: return {};
  }
}

// Any type other than the first two falls back to the shell-code texts.
const std::array<std::string_view, 4>& SwitchTexts(RuleType type) {
  if (type == RuleType::kDirectoryTraversal) return kDirectoryTraversalRows;
  if (type == RuleType::kEncodingAbuse) return kEncodingAbuseRows;
  return kShellCodeRows;
}

// kPostData, and any value outside the enumeration, both end at the PostData reference after the
// switch.
bool& Flag(TPatternFilter& entry, PatternFlag flag) {
  switch (flag) {
    case PatternFlag::kUrl: return entry.URL;
    case PatternFlag::kQueryString: return entry.QueryString;
    case PatternFlag::kHeaders: return entry.Headers;
    case PatternFlag::kPostData: break;
  }
  return entry.PostData;
}

// Searches by address, not by name: it gives the position of the very entry that Find or FindOrAdd
// returned, which is that entry's display row, or -1 when the pointer is not in the list.
template <typename List, typename T>
int IndexOf(const List& list, const T* entry) {
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.Get(i) == entry) return i;
  return -1;
}

// The check box of a row: the entry's or field's switch; null when the row does not exist.
bool* CheckedField(TSiteSecure& site, RuleType type, int row) {
  // Pattern rows use the entry's Enabled switch; a null from Get for a missing row (row 99 in the
  // tests) becomes a null field.
  if (TPatternFilters* patterns = Patterns(site, type)) {
    TPatternFilter* entry = patterns->Get(row);
    return entry != nullptr ? &entry->Enabled : nullptr;
  }
  switch (type) {
    case RuleType::kHttpMethod: {
      THTTPMethod* entry = site.HTTPMethods.Get(row);
      return entry != nullptr ? &entry->Enabled : nullptr;
    }
    case RuleType::kLockFolder: {
      TLockFolder* entry = site.LockFolders.Get(row);
      return entry != nullptr ? &entry->Enabled : nullptr;
    }
    case RuleType::kBufferOverflow:
      // The fixed lists check the range themselves before indexing; the display row goes through
      // BufferOverflowRecord, so row 2 reaches the Post record (3) and row 3 the Header record
      // (2).
      if (row < 0 || row >= TBufferOverflows::kCount) return nullptr;
      return &site.BufferOverflows.Record(BufferOverflowRecord(row)).Enabled;
    default:
      // Four rows each for directory traversal, encoding abuse and shell code.
      if (row < 0 || row >= 4) return nullptr;
      return Switches(site, type)[static_cast<size_t>(row)];
  }
}

}  // namespace

// Looked up again on every call rather than kept, so each command sees the record the model holds
// now; null when no site is chosen or the model is absent.
TSiteSecure* RuleEditing::Site() const {
  if (siteId_.empty() || env_.allSitesSecure == nullptr) return nullptr;
  return env_.allSitesSecure->FindSiteName(siteId_);
}

void RuleEditing::SelectSite(const SiteListRow& site) {
  DebugOut("BuildSecureParams");
  siteId_ = site.siteId;
  comment_ = site.comment;
  // SiteRecord gives a site without a record one with the defaults; that does not mark the editor
  // modified.
  if (!siteId_.empty() && env_.allSitesSecure != nullptr) SiteRecord(*env_.allSitesSecure, siteId_);
}

int RuleEditing::RowCount(RuleType type) const {
  TSiteSecure* site = Site();
  if (site == nullptr) return 0;
  // Variable lists count their entries; the fixed lists have TBufferOverflows::kCount rows or four
  // switches.
  if (TPatternFilters* patterns = Patterns(*site, type)) return patterns->Count();
  switch (type) {
    case RuleType::kHttpMethod: return site->HTTPMethods.Count();
    case RuleType::kLockFolder: return site->LockFolders.Count();
    case RuleType::kBufferOverflow: return TBufferOverflows::kCount;
    default: return 4;
  }
}

std::vector<RuleRow> RuleEditing::Rows(RuleType type) const {
  std::vector<RuleRow> rows;
  TSiteSecure* site = Site();
  if (site == nullptr) return rows;
  rows.reserve(static_cast<size_t>(RowCount(type)));
  if (TPatternFilters* patterns = Patterns(*site, type)) {
    // std::as_const picks the const Items(); the flags are copied in column order URL,
    // QueryString, Headers, PostData.
    for (const TPatternFilter& entry : std::as_const(*patterns).Items())
      rows.push_back({entry.Name(),
                      entry.Enabled,
                      {entry.URL, entry.QueryString, entry.Headers, entry.PostData},
                      0});
    return rows;
  }
  switch (type) {
    case RuleType::kHttpMethod:
      for (const THTTPMethod& entry : std::as_const(site->HTTPMethods).Items())
        rows.push_back({entry.Name(), entry.Enabled, {}, 0});
      break;
    case RuleType::kLockFolder:
      for (const TLockFolder& entry : std::as_const(site->LockFolders).Items())
        rows.push_back({entry.Name(), entry.Enabled, {}, 0});
      break;
    case RuleType::kBufferOverflow:
      // The text follows display order, but the values come from BufferOverflowRecord(r): row 2
      // shows record 3 (Post) and row 3 shows record 2 (Header).
      for (int r = 0; r < TBufferOverflows::kCount; ++r) {
        const TBufferOverflow& record = site->BufferOverflows.Record(BufferOverflowRecord(r));
        rows.push_back({std::string(kBufferOverflowRows[static_cast<size_t>(r)]),
                        record.Enabled,
                        {},
                        record.MaxSize});
      }
      break;
    default: {
      // Reads through the same pointers that CheckedField hands SetChecked, so a switch row shows
      // the field its check box writes.
      const std::array<bool*, 4> fields = Switches(*site, type);
      for (size_t r = 0; r < fields.size(); ++r)
        rows.push_back({std::string(SwitchTexts(type)[r]), *fields[r], {}, 0});
      break;
    }
  }
  return rows;
}

void RuleEditing::SetChecked(RuleType type, int row, bool checked) {
  TSiteSecure* site = Site();
  if (site == nullptr) return;
  // An out-of-range row gives a null field and changes nothing, yet modified_ is still set below.
  if (bool* field = CheckedField(*site, type, row)) *field = checked;
  modified_ = true;
}

void RuleEditing::SetPattern(RuleType type, int row, std::string_view pattern) {
  TSiteSecure* site = Site();
  TPatternFilters* patterns = site != nullptr ? Patterns(*site, type) : nullptr;
  if (patterns == nullptr) return;
  // Stored as given: not trimmed, not checked against the other patterns and not compiled, so an
  // empty or unbalanced pattern is kept.
  if (TPatternFilter* entry = patterns->Get(row)) entry->SetName(pattern);
  modified_ = true;
}

void RuleEditing::SetFlag(RuleType type, int row, PatternFlag flag, bool on) {
  TSiteSecure* site = Site();
  TPatternFilters* patterns = site != nullptr ? Patterns(*site, type) : nullptr;
  if (patterns == nullptr) return;
  // Flag returns a reference into the entry, so this assignment writes the model's column
  // directly.
  if (TPatternFilter* entry = patterns->Get(row)) Flag(*entry, flag) = on;
  modified_ = true;
}

void RuleEditing::SetLimit(int row, int32_t value) {
  TSiteSecure* site = Site();
  if (site == nullptr || row < 0 || row >= TBufferOverflows::kCount) return;
  // Clamped to 0..kMaxLimit: typing 70000 stores 65535 and -5 stores 0; row 2 writes the Post
  // record through BufferOverflowRecord.
  site->BufferOverflows.Record(BufferOverflowRecord(row)).MaxSize =
      std::clamp<int32_t>(value, 0, kMaxLimit);
  modified_ = true;
}

void RuleEditing::SetFolder(int row, std::string_view folder) {
  TSiteSecure* site = Site();
  if (site == nullptr) return;
  // Not trimmed: " /srv/changed" keeps its leading space.
  if (TLockFolder* entry = site->LockFolders.Get(row)) entry->SetName(folder);
  modified_ = true;
}

bool RuleEditing::CanAdd(RuleType type, std::string_view text) const {
  TSiteSecure* site = Site();
  // Only pattern lists and methods take typed entries here; folders go through AddFolder, and
  // every other type is refused.
  if (site == nullptr || Trim(text).empty()) return false;
  if (TPatternFilters* patterns = Patterns(*site, type)) return patterns->Find(text) == nullptr;
  if (type == RuleType::kHttpMethod) return site->HTTPMethods.Find(text) == nullptr;
  return false;
}

int RuleEditing::Add(RuleType type, std::string_view text) {
  // CanAdd has already ensured a chosen site and a non-blank text, so site is not null below.
  if (!CanAdd(type, text)) return -1;
  TSiteSecure* site = Site();
  const std::string_view trimmed = Trim(text);
  modified_ = true;
  if (TPatternFilters* patterns = Patterns(*site, type)) {
    TPatternFilter& entry = patterns->FindOrAdd(trimmed);
    // A new pattern watches all four parts of the request.
    entry.URL = entry.QueryString = entry.Headers = entry.PostData = true;
    return IndexOf(*patterns, &entry);
  }
  // Methods are stored upper-cased and start disabled: " patch " becomes an unchecked "PATCH".
  THTTPMethod& entry = site->HTTPMethods.FindOrAdd(AnsiUpperCase(trimmed));
  entry.Enabled = false;
  return IndexOf(site->HTTPMethods, &entry);
}

RuleEditing::FolderRow RuleEditing::AddFolder(std::string_view folder) {
  TSiteSecure* site = Site();
  if (site == nullptr || Trim(folder).empty()) return {};
  // An entry the site has already keeps its one row: a second row bound to it would free it
  // under the first when deleted.
  if (const TLockFolder* existing = site->LockFolders.Find(folder))
    return {IndexOf(site->LockFolders, existing), false};
  TLockFolder& entry = site->LockFolders.FindOrAdd(folder);
  modified_ = true;
  // The row is the new entry's position: with one folder present, the first folder added comes
  // back as row 1.
  return {IndexOf(site->LockFolders, &entry), true};
}

void RuleEditing::Delete(RuleType type, int row) {
  TSiteSecure* site = Site();
  if (site == nullptr) return;
  if (TPatternFilters* patterns = Patterns(*site, type)) {
    // Entries after the removed one move up a row.
    patterns->Remove(patterns->Get(row));
  } else if (type == RuleType::kHttpMethod) {
    site->HTTPMethods.Remove(site->HTTPMethods.Get(row));
  } else if (type == RuleType::kLockFolder) {
    site->LockFolders.Remove(site->LockFolders.Get(row));
  }
  // Set even when the row did not exist or the type has fixed rows, which Delete leaves alone.
  modified_ = true;
}

void RuleEditing::CheckAll(RuleType type) {
  TSiteSecure* site = Site();
  if (site == nullptr) return;
  // Check All leaves buffer-overflow limits and shell-code switches as they are, yet still marks
  // the editor modified; Uncheck All below makes no such exception.
  if (type != RuleType::kBufferOverflow && type != RuleType::kShellCode) {
    const int count = RowCount(type);
    for (int row = 0; row < count; ++row)
      if (bool* field = CheckedField(*site, type, row)) *field = true;
  }
  modified_ = true;
}

void RuleEditing::UncheckAll(RuleType type) {
  TSiteSecure* site = Site();
  if (site == nullptr) return;
  const int count = RowCount(type);
  // For buffer overflow this clears only each record's Enabled; the limits stay.
  for (int row = 0; row < count; ++row)
    if (bool* field = CheckedField(*site, type, row)) *field = false;
  modified_ = true;
}

ActionOutcome RuleEditing::Save() {
  ActionOutcome outcome;
  if (env_.allSitesSecure == nullptr) {
    outcome.errors.push_back("The configuration is not loaded.");
    return outcome;
  }
  // Kept so that the pending state can be restored if the write fails after the commit step below
  // has cleared modified_.
  const bool hadEdits = modified_;
  // kStop returns with its errors and the edits still pending, kTakenIn means the model now holds
  // the file as found on disk, and only kWrite goes on to write.
  switch (PrepareConfigWrite(env_, outcome.errors)) {
    case WritePermit::kStop: return outcome;  // the edits stay pending
    case WritePermit::kTakenIn:
      // The file as the other program left it is what the console holds now; nothing to write.
      modified_ = false;
      outcome.takenIn = true;
      return outcome;
    case WritePermit::kWrite: break;
  }
  // Only an edited site gets Modified set and its domain name taken from the comment saved in
  // SelectSite; a save without edits writes the model without touching the record.
  if (modified_) {
    if (TSiteSecure* site = Site()) {
      site->Modified = true;
      site->SetDomainName(comment_);
    }
    modified_ = false;
  }
  // The whole model is written, also when nothing changed.
  if (WriteConfigFile(env_, outcome.errors)) {
    outcome.saved = true;
    return outcome;
  }
  // Nothing was written: the edits stay pending, so closing the console still offers to save them.
  modified_ = hadEdits;
  return outcome;
}

}  // namespace ivl
