/*
 * A read-only table of plain strings. The header list alone decides the column count: a row
 * shorter than it shows empty cells, and cells past it are never shown. setRows, and a header
 * change that alters the count, reset the model; a change of captions only signals
 * headerDataChanged.
 */
#include "console/models/row_table_model.h"

namespace ivl {

RowTableModel::RowTableModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)) {}

void RowTableModel::setRows(QVector<QStringList> rows) {
  // The reset brackets tell attached views to drop their indexes before the rows are swapped.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

void RowTableModel::setHeaders(QStringList headers) {
  // A different header count changes columnCount, which only a reset may do.
  if (headers.size() != headers_.size()) {
    beginResetModel();
    headers_ = std::move(headers);
    endResetModel();
    return;
  }
  headers_ = std::move(headers);
  // With no headers, the range would end at -1, so no signal is sent.
  if (!headers_.isEmpty())
    emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(headers_.size()) - 1);
}

int RowTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RowTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant RowTableModel::data(const QModelIndex& index, int role) const {
  // Column and row are checked against the stored data, so an index from before a reset returns
  // nothing.
  if (!index.isValid() || index.row() >= rows_.size() || index.column() >= headers_.size())
    return {};
  // The tooltip shows the same text as the cell.
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  const QStringList& row = rows_[index.row()];
  return index.column() < row.size() ? row[index.column()] : QString();
}

QVariant RowTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
      section >= headers_.size())
    return QAbstractTableModel::headerData(section, orientation, role);
  return headers_[section];
}

}  // namespace ivl
