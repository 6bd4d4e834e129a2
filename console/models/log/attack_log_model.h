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

class AttackLogModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit AttackLogModel(std::string fileName, QObject* parent = nullptr);

  TAttackLogDocument& document() { return document_; }
  const TAttackLog& log() const { return document_.Log(); }
  bool modified() const { return document_.Modified(); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  // Stable, by the column's text; the new order is the one a save writes.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // Captions of the five shown columns; the hidden two have none.
  void setHeaders(const QStringList& captions);
  QString header(int section) const;

  // The records of a read, after the rows here.
  void addLoad(TLogLoad&& load);
  // Empties the table (the start of a reload).
  void clear();
  void removeRecords(const std::vector<int>& rows);
  void removeAll();
  // Raises when the file cannot be written; the rows the service appended meanwhile join the
  // table.
  TLogSave save();

  static QString text(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  // A cell shows at most this many bytes of its field, then "…": laying out a field of
  // megabytes for every paint held the window for seconds. Saves write the whole field.
  static constexpr size_t kShownFieldBytes = 1024;
  static QString shownText(std::string_view bytes);
  // A tooltip in lines of at most this many characters, broken after a blank where the line has
  // one: a field shown as one line runs off the screen. Only line breaks are added.
  static constexpr qsizetype kTipLineChars = 100;
  static QString wrappedTip(const QString& text);

 private:
  TAttackLogDocument document_;
  QStringList headers_;
};

}  // namespace ivl
