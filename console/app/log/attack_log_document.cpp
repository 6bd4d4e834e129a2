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
  return load;
}

TLogLoad TAttackLogDocument::Reload() {
  log_.Clear();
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

TLogSave TAttackLogDocument::Save() {
  TLogSave save = file_.Save(log_, mark_);
  if (save.NotLocked) return save;
  mark_ = save.Mark;
  modified_ = false;
  save.AppendedRows = save.Appended.Size();
  log_.Append(std::move(save.Appended));
  return save;
}

}  // namespace ivl
