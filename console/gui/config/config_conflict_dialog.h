// The question when "config.dat" was changed by another program since the console read it:
// what changed there, which of the console's own changes are not saved, and the three ways on
// (take the file in, write over it keeping a copy, cancel).
#pragma once

#include <QDialog>

#include "console/app/config/config_environment.h"

class QPlainTextEdit;
class QPushButton;

namespace ivl::gui {

class ConfigConflictDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ConfigConflictDialog(const ConfigConflict& conflict, QWidget* parent = nullptr);

  // Modal; the choice (kCancel when closed by the frame).
  ConflictAnswer ask();

  QPlainTextEdit* text() const { return text_; }

 private:
  ConflictAnswer answer_ = ConflictAnswer::kCancel;
  QPlainTextEdit* text_;
  QPushButton* takeIn_;
  QPushButton* writeOver_;
  QPushButton* cancel_;
};

// The dialog, or with IVL_CONSOLE_UNATTENDED=1 the question on the error stream and kCancel.
ConflictAnswer AskAboutChangedConfig(const ConfigConflict& conflict, QWidget* parent);

}  // namespace ivl::gui
