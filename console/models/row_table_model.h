// A read-only table model over plain rows of texts: the pages' lists (sites, update history)
// hand it what the session returned and the view shows it.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QVector>

namespace ivl {

class RowTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit RowTableModel(QStringList headers, QObject* parent = nullptr);

  // Replaces every row; a row shorter than the header count shows empty cells.
  void setRows(QVector<QStringList> rows);
  void clear() { setRows({}); }
  void setHeaders(QStringList headers);
  const QVector<QStringList>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  QStringList headers_;
  QVector<QStringList> rows_;
};

}  // namespace ivl
