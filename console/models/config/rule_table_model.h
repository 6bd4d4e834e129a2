// One rule list of the rule editor as a table: the rows RuleEditing gives for a type, and every
// edit of a cell (check box, pattern, Yes/No flag, limit) sent to its command. A stored edit
// always marks the editor modified, also when it stores the value the cell showed.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <string_view>
#include <vector>

#include "console/app/config/rule_editing.h"

namespace ivl {

class RuleTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  RuleTableModel(RuleEditing& editing, RuleType type, QStringList headers,
                 QObject* parent = nullptr);

  RuleType type() const { return type_; }
  const RuleRow& row(int row) const { return rows_[static_cast<size_t>(row)]; }

  // The rows again from the commands (another site, check all, uncheck all).
  void reload();
  // The row the commands added at Row (a new pattern, method or folder).
  void rowAdded(int row);
  // Frees the entry of a variable list's row.
  void removeEntry(int row);
  // The lock folder of a row as chosen.
  void setFolder(int row, std::string_view folder);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Column 0's check state; the pattern (EditRole, text); a flag (EditRole, bool); the limit
  // (EditRole, a number, kept within 0..65535).
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 private:
  bool isPatternList() const {
    return type_ == RuleType::kSqlInjection || type_ == RuleType::kKeyword;
  }
  void refreshRow(int row);

  RuleEditing& editing_;
  RuleType type_;
  QStringList headers_;
  std::vector<RuleRow> rows_;
};

}  // namespace ivl
