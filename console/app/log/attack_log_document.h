// What the attack-log page holds: the records in the order it shows them, the file they came
// from, and whether rows were deleted since the last save.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "console/app/log/attack_log.h"
#include "console/app/log/attack_log_file.h"

namespace ivl {

class TAttackLogDocument {
 public:
  explicit TAttackLogDocument(std::string fileName) : file_(std::move(fileName)) {}

  const TAttackLog& Log() const { return log_; }
  bool Modified() const { return modified_; }
  TAttackLogFile& File() { return file_; }

  // Reads the file (may run on a worker thread; nothing else may touch the document meanwhile
  // except reading Log()).
  TLogLoad ReadFile(const TAttackLog::Progress& progress = {}) { return file_.Load(progress); }
  // Adds the records of a read after the rows already here; the file is known up to its end.
  void AddLoad(TLogLoad&& load);
  // ReadFile then AddLoad; returns the read without its records.
  TLogLoad Import();
  // Empties the rows and imports the file again; the modified flag stays as it was.
  TLogLoad Reload();
  // Empties the rows; the modified flag stays as it was.
  void ClearRows() { log_.Clear(); }

  // The delete dialog: the selected rows, or every row. Either marks the page modified, also
  // when nothing was selected.
  void RemoveRows(std::span<const size_t> rows);
  void RemoveAll();

  std::vector<size_t> SortByColumn(size_t column, bool ascending) {
    return log_.SortByColumn(column, ascending);
  }

  // Writes the rows in their order (and what the service appended since the last read, after
  // them; those records join the rows). Clears the modified flag when written. Raises when the
  // file cannot be written: rows and flag are then as they were.
  TLogSave Save();
  // Save in two steps, for a table that announces its new rows: Write leaves the appended
  // records in its result, AddAppended puts them after the rows.
  TLogSave Write();
  void AddAppended(TAttackLog&& appended) { log_.Append(std::move(appended)); }

 private:
  TAttackLogFile file_;
  TAttackLog log_;
  TLogFileMark mark_;
  bool modified_ = false;
};

}  // namespace ivl
