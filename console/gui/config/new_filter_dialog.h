// The entry dialog for a new keyword pattern, SQL-injection pattern or HTTP method. OK is enabled
// only while the trimmed text is not empty and not already in the list of its mode.
#pragma once

#include <QDialog>

#include "console/app/config/rule_editing.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace ivl::gui {

class NewFilterDialog : public QDialog {
  Q_OBJECT

 public:
  // Type is the list the entry goes to (keyword, SQL injection or HTTP method).
  NewFilterDialog(const RuleEditing& editing, RuleType type, QWidget* parent = nullptr);

  QString text() const;
  QLineEdit* lineEdit() const { return edit_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void switchLanguage();
  void editChanged();

  const RuleEditing& editing_;
  RuleType type_;
  QLabel* label_;
  QLineEdit* edit_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace ivl::gui
