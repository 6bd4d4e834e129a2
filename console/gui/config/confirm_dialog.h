// The small dialog that asks before protection is started or stopped or the web service is
// restarted. The caller makes it, sets the mode, runs execute() and reads outcome(); the work runs
// after the dialog has closed.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace ivl::gui {

class ConfirmDialog : public QDialog {
  Q_OBJECT

 public:
  enum Mode : int { kStartProtect = 1, kStopProtect = 2, kRestart = 3 };

  explicit ConfirmDialog(Mode mode, QWidget* parent = nullptr);

  // Shows the dialog modally; outcome() tells what the administrator chose.
  int execute();
  // 1 when confirmed, 0 otherwise.
  int outcome() const { return outcome_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void okClicked();
  void cancelClicked();

  Mode mode_;
  int outcome_ = 0;
  QLabel* text_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace ivl::gui
