// The delete question of the attack-log page: the selected rows, or every row.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

namespace ivl {

class LogDeleteDialog : public QDialog {
  Q_OBJECT
 public:
  explicit LogDeleteDialog(QWidget* parent = nullptr);

  enum Range { Selected = 0, All = 1 };
  Range chosen() const { return Item1->isChecked() ? All : Selected; }

  QGroupBox* RangeRadioGroup;
  QRadioButton* Item0;
  QRadioButton* Item1;
  QPushButton* ExecBtn;
  QPushButton* CancelBtn;
};

}  // namespace ivl
