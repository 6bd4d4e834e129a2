/*
 * Shows document_ as a Qt table, one record per row and one field per column. Display text is cut
 * to kShownFieldBytes with an ellipsis, and tooltips are wrapped at kTipLineChars. Loads and saves
 * append rows with insert signals, removals and clears reset the model, and sort reorders the rows
 * in place while moving persistent indexes with their records.
 */
#include "console/models/log/attack_log_model.h"

#include <algorithm>
#include <utility>

#include "console/app/log/log_dataset.h"

namespace ivl {

AttackLogModel::AttackLogModel(std::string fileName, QObject* parent)
    : QAbstractTableModel(parent), document_(std::move(fileName)) {
  // One empty caption per field keeps every header index valid; setHeaders fills only the visible
  // ones.
  for (size_t i = 0; i < kLogFieldCount; ++i) headers_ << QString();
}

int AttackLogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(log().Size());
}

int AttackLogModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(kLogFieldCount);
}

QVariant AttackLogModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return {};
  // Tooltips show the same cut text, wrapped into lines.
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  const QString shown = shownText(
      log().Column(static_cast<size_t>(index.row()), static_cast<size_t>(index.column())));
  return role == Qt::ToolTipRole ? wrappedTip(shown) : shown;
}

QString AttackLogModel::wrappedTip(const QString& text) {
  if (text.size() <= kTipLineChars) return text;
  QString wrapped;
  // Room for the text plus one newline per line.
  wrapped.reserve(text.size() + text.size() / kTipLineChars + 1);
  qsizetype start = 0;
  while (text.size() - start > kTipLineChars) {
    qsizetype end = start + kTipLineChars;
    // If kTipLineChars were 10, "aaaa bbbbbbbbbb" would break after the space at index 4, giving
    // "aaaa " and then "bbbbbbbbbb". A line with no space is cut at the limit.
    const qsizetype blank = text.lastIndexOf(QLatin1Char(' '), end - 1);
    if (blank > start) end = blank + 1;
    // Never between the two halves of a character outside the basic plane.
    if (text.at(end - 1).isHighSurrogate()) --end;
    wrapped += QStringView(text).mid(start, end - start);
    wrapped += QLatin1Char('\n');
    start = end;
  }
  wrapped += QStringView(text).mid(start);
  return wrapped;
}

QString AttackLogModel::shownText(std::string_view bytes) {
  // Longer fields are cut to kShownFieldBytes and end in U+2026, the ellipsis.
  if (bytes.size() <= kShownFieldBytes) return text(bytes);
  return text(CutBytes(bytes, kShownFieldBytes)) + QChar(0x2026);
}

QVariant AttackLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Rows are numbered from 1.
  if (orientation == Qt::Vertical) return section + 1;
  return header(section);
}

QString AttackLogModel::header(int section) const {
  return section >= 0 && section < headers_.size() ? headers_[section] : QString();
}

void AttackLogModel::setHeaders(const QStringList& captions) {
  for (int i = 0; i < static_cast<int>(kLogVisibleColumns); ++i) headers_[i] = captions.value(i);
  emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(kLogFieldCount) - 1);
}

void AttackLogModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= static_cast<int>(kLogFieldCount)) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const std::vector<size_t> moved =
      document_.SortByColumn(static_cast<size_t>(column), order == Qt::AscendingOrder);
  // Selections and other kept indexes follow their records.
  const QModelIndexList kept = persistentIndexList();
  if (!kept.isEmpty()) {
    std::vector<int> newRow(moved.size());
    // moved[i] is the old row now at position i, and newRow inverts it. For moved = {2,0,1}, old
    // row 0 is now row 1.
    for (size_t i = 0; i < moved.size(); ++i) newRow[moved[i]] = static_cast<int>(i);
    QModelIndexList to;
    to.reserve(kept.size());
    for (const QModelIndex& from : kept)
      to << index(newRow[static_cast<size_t>(from.row())], from.column());
    changePersistentIndexList(kept, to);
  }
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void AttackLogModel::addLoad(TLogLoad&& load) {
  const int first = rowCount();
  const int count = static_cast<int>(load.Records.Size());
  // Rows go at the end. An empty load sends no signal, since an insertion of zero rows would have
  // last < first.
  if (count > 0) beginInsertRows({}, first, first + count - 1);
  document_.AddLoad(std::move(load));
  if (count > 0) endInsertRows();
}

void AttackLogModel::clear() {
  beginResetModel();
  document_.ClearRows();
  endResetModel();
}

void AttackLogModel::removeRecords(const std::vector<int>& rows) {
  std::vector<size_t> gone;
  gone.reserve(rows.size());
  for (const int row : rows)
    if (row >= 0 && row < rowCount()) gone.push_back(static_cast<size_t>(row));
  // One pass over the records, however scattered the rows.
  beginResetModel();
  document_.RemoveRows(gone);
  endResetModel();
}

void AttackLogModel::removeAll() {
  beginResetModel();
  document_.RemoveAll();
  endResetModel();
}

TLogSave AttackLogModel::save() {
  TLogSave save = document_.Write();
  const int first = rowCount();
  const int count = static_cast<int>(save.Appended.Size());
  // Records the write appended join the table as new rows at its end.
  if (count > 0) beginInsertRows({}, first, first + count - 1);
  document_.AddAppended(std::move(save.Appended));
  if (count > 0) endInsertRows();
  return save;
}

}  // namespace ivl
