/*
 * Presents one RuleEditing rule list as a Qt table. rows_ is a copy of editing_.Rows(type_). Every
 * edit first goes to an editing_ command, and then the copy is brought up to date with the
 * smallest fitting signal: a reset, one inserted row, one removed row or one changed row. When the
 * fresh rows do not have the expected count, the model falls back to a full reset, so views never
 * see a count that disagrees with the signals sent.
 */
#include "console/models/config/rule_table_model.h"

#include <algorithm>

namespace ivl {

namespace {

// Converts with the explicit length, so bytes after an embedded zero are kept.
QString Qt8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

RuleTableModel::RuleTableModel(RuleEditing& editing, RuleType type, QStringList headers,
                               QObject* parent)
    : QAbstractTableModel(parent), editing_(editing), type_(type), headers_(std::move(headers)) {
  // First copy; no reset signals are needed while nothing is attached yet.
  rows_ = editing_.Rows(type_);
}

void RuleTableModel::reload() {
  beginResetModel();
  rows_ = editing_.Rows(type_);
  endResetModel();
}

void RuleTableModel::rowAdded(int row) {
  std::vector<RuleRow> rows = editing_.Rows(type_);
  // Only exactly one new row at 0..rowCount() can be told as one insertion. rowCount() is still
  // the old size, so appending at the end passes. Two new rows, or a row of -1, lead to a full
  // reset.
  if (rows.size() != rows_.size() + 1 || row < 0 || row > rowCount()) {
    reload();
    return;
  }
  // Begun before rows_ changes, so views see the old count until endInsertRows.
  beginInsertRows({}, row, row);
  rows_ = std::move(rows);
  endInsertRows();
}

void RuleTableModel::removeEntry(int row) {
  if (row < 0 || row >= rowCount()) return;
  // Begun before the delete: Qt needs the row to still be there when the removal is announced.
  beginRemoveRows({}, row, row);
  editing_.Delete(type_, row);
  rows_ = editing_.Rows(type_);
  endRemoveRows();
}

void RuleTableModel::setFolder(int row, std::string_view folder) {
  // Only lock-folder lists have a folder. Other types and out-of-range rows are ignored.
  if (type_ != RuleType::kLockFolder || row < 0 || row >= rowCount()) return;
  editing_.SetFolder(row, folder);
  refreshRow(row);
}

void RuleTableModel::refreshRow(int row) {
  const std::vector<RuleRow> rows = editing_.Rows(type_);
  // Row must be in range; each caller checks it. A changed count means the list moved under the
  // model, so a single-row update would point at the wrong row.
  if (rows.size() != rows_.size()) {
    reload();
    return;
  }
  rows_[static_cast<size_t>(row)] = rows[static_cast<size_t>(row)];
  // The whole row is told as changed, column 0 to the last.
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

int RuleTableModel::rowCount(const QModelIndex& parent) const {
  // A flat table: a valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RuleTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant RuleTableModel::data(const QModelIndex& index, int role) const {
  // Rejects indexes from other models, out-of-range indexes and child indexes.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return {};
  const RuleRow& r = row(index.row());
  const int column = index.column();
  if (column == 0) {
    if (role == Qt::DisplayRole || role == Qt::EditRole) return Qt8(r.text);
    if (role == Qt::CheckStateRole) return r.checked ? Qt::Checked : Qt::Unchecked;
    return {};
  }
  // In pattern lists, columns 1 to 4 are the flags at column - 1; column 3 reads flags[2]. Edit
  // gives a bool for the editor, and display gives Yes or No.
  if (isPatternList() && column <= 4) {
    const bool on = r.flags[static_cast<size_t>(column - 1)];
    if (role == Qt::DisplayRole) return on ? QStringLiteral("Yes") : QStringLiteral("No");
    if (role == Qt::EditRole) return on;
    return {};
  }
  // Other roles on the limit cell fall through to an empty value.
  if (type_ == RuleType::kBufferOverflow && column == 1) {
    if (role == Qt::DisplayRole) return QString::number(r.maxSize);
    if (role == Qt::EditRole) return r.maxSize;
  }
  return {};
}

QVariant RuleTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only horizontal display captions come from headers_; everything else goes to the base class.
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
      section >= headers_.size())
    return QAbstractTableModel::headerData(section, orientation, role);
  return headers_[section];
}

Qt::ItemFlags RuleTableModel::flags(const QModelIndex& index) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == 0) flags |= Qt::ItemIsUserCheckable;
  // In pattern lists every cell is editable, the pattern text in column 0 as well. In
  // buffer-overflow lists only the limit in column 1 is editable.
  if (isPatternList() || (type_ == RuleType::kBufferOverflow && index.column() == 1))
    flags |= Qt::ItemIsEditable;
  return flags;
}

bool RuleTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return false;
  const int row = index.row();
  const int column = index.column();
  if (column == 0 && role == Qt::CheckStateRole) {
    // Any state but Qt::Checked, PartiallyChecked included, stores unchecked.
    editing_.SetChecked(type_, row, value.toInt() == Qt::Checked);
  } else if (role != Qt::EditRole) {
    return false;
  } else if (isPatternList() && column == 0) {
    // The pattern as typed: not trimmed, not compiled, an empty one kept.
    editing_.SetPattern(type_, row, value.toString().toStdString());
  } else if (isPatternList() && column <= 4) {
    // Columns 1 to 4 map to PatternFlag values 0 to 3, so the enum order must follow the column
    // order.
    editing_.SetFlag(type_, row, static_cast<PatternFlag>(column - 1), value.toBool());
  } else if (type_ == RuleType::kBufferOverflow && column == 1) {
    // Clamped before narrowing, so a huge number is kept at the upper limit, not wrapped.
    editing_.SetLimit(
        row, static_cast<int32_t>(std::clamp<qlonglong>(value.toLongLong(), 0, kMaxLimit)));
  } else {
    return false;
  }
  // Runs after every stored edit, even when the value did not change.
  refreshRow(row);
  return true;
}

}  // namespace ivl
