/*
 * Keeps the page's rows, the file mark and the modified flag in step with the file. A successful
 * read appends its records and takes the read's mark. A write takes the new mark and clears the
 * flag, and Save appends what the service added since the last read.
 */
#include "console/app/log/attack_log_document.h"

#include <utility>

namespace ivl {

void TAttackLogDocument::AddLoad(TLogLoad&& load) {
  if (!load.Read()) return;
  mark_ = load.Mark;
  log_.Append(std::move(load.Records));
}

TLogLoad TAttackLogDocument::Import() {
  TLogLoad load = ReadFile();
  AddLoad(std::move(load));
  load.Records = TAttackLog();  // its records moved into the log
  return load;
}

TLogLoad TAttackLogDocument::Reload() {
  ClearRows();
  return Import();
}

void TAttackLogDocument::RemoveRows(std::span<const size_t> rows) {
  log_.RemoveRows(rows);
  modified_ = true;
}

void TAttackLogDocument::RemoveAll() {
  log_.Clear();
  modified_ = true;
}

TLogSave TAttackLogDocument::Write() {
  TLogSave save = file_.Save(log_, mark_);
  // Without the semaphore nothing was written, so the mark and flag stay as they were.
  if (save.NotLocked) return save;
  mark_ = save.Mark;
  modified_ = false;
  save.AppendedRows = save.Appended.Size();
  return save;
}

TLogSave TAttackLogDocument::Save() {
  TLogSave save = Write();
  AddAppended(std::move(save.Appended));
  return save;
}

}  // namespace ivl
