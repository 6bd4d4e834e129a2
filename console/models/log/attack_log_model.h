// The attack-log page's table: one row per record, the seven fields as columns (site, time,
// address, type, detail, then port and filter code, which the page hides). Rows are served
// from the records themselves, so a million of them cost no item objects.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "console/app/log/attack_log_document.h"

namespace ivl {

class TAttackLogModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TAttackLogModel(std::string fileName, QObject* parent = nullptr);

  TAttackLogDocument& Document() { return document_; }
  const TAttackLog& Log() const { return document_.Log(); }
  bool Modified() const { return document_.Modified(); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  // Stable, by the column's text; the new order is the one a save writes.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // Captions of the five shown columns; the hidden two have none.
  void SetHeaders(const QStringList& captions);
  QString Header(int section) const;

  // The records of a read, after the rows here.
  void AddLoad(TLogLoad&& load);
  // Empties the table (the start of a reload).
  void Clear();
  void RemoveRows(const std::vector<int>& rows);
  void RemoveAll();
  // Raises when the file cannot be written; the rows the service appended meanwhile join the
  // table.
  TLogSave Save();

  static QString Text(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }

 private:
  TAttackLogDocument document_;
  QStringList headers_;
};

}  // namespace ivl
