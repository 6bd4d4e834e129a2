/*
 * A fixed-size modal question with OK and Cancel about starting protection, stopping it or
 * restarting. The mode is chosen at construction and its texts are filled in only when the dialog
 * is shown. OK replaces the question with a running notice that is painted at once, stores 1 in
 * outcome_ and accepts. Cancel stores 0 and rejects. A caller runs execute() and then reads
 * outcome(), which stays 0 when the dialog is closed in any other way.
 */
#include "console/gui/config/confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/gui/base/fixed_window.h"
#include "console/gui/config/dialog_texts.h"
#include "console/texts/lang_ivlcc.h"

namespace ivl::gui {

// CustomizeWindowHint with only WindowTitleHint asks for a title bar without the default system
// buttons, so the dialog is meant to be ended through OK or Cancel.
ConfirmDialog::ConfirmDialog(Mode mode, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      mode_(mode),
      text_(new QLabel(this)),
      ok_(new QPushButton(this)),
      cancel_(new QPushButton(this)) {
  // The object names are what the tests' DialogScript::ThenClick looks up, for example
  // ThenClick("OKBtn").
  setObjectName(QStringLiteral("WaitForm"));
  text_->setObjectName(QStringLiteral("TextLabel"));
  ok_->setObjectName(QStringLiteral("OKBtn"));
  cancel_->setObjectName(QStringLiteral("CancelBtn"));
  text_->setAlignment(Qt::AlignCenter);
  text_->setWordWrap(true);
  ok_->setFixedWidth(60);
  cancel_->setFixedWidth(60);
  // As the default button, OK is pressed by Enter.
  ok_->setDefault(true);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_, 1);
  layout->addLayout(buttons);
  SetFixedWindowSize(*this, QSize(235, 102));

  connect(ok_, &QPushButton::clicked, this, &ConfirmDialog::okClicked);
  connect(cancel_, &QPushButton::clicked, this, &ConfirmDialog::cancelClicked);
}

int ConfirmDialog::execute() { return exec(); }

// The texts are set on every show rather than in the constructor, so they follow the language
// loaded at that moment.
void ConfirmDialog::showEvent(QShowEvent* event) {
  setWindowTitle(ApplicationTitle());
  ok_->setText(ToQt(ivlcc::LID_Confirm));
  cancel_->setText(ToQt(ivlcc::LID_Cancel));
  // kStartProtect picks the start text and kStopProtect the stop text; any other mode, kRestart
  // included, falls through to the restart text.
  const std::string& action = mode_ == kStartProtect  ? ivlcc::LID_StartProtect
                              : mode_ == kStopProtect ? ivlcc::LID_StopProtect
                                                      : ivlcc::LID_RestartProtect;
  text_->setText(ToQt(action + " ?"));
  QDialog::showEvent(event);
}

void ConfirmDialog::okClicked() {
  text_->setText(ToQt(ivlcc::LID_SystemRunning + " ...."));
  // repaint() paints synchronously, so the notice is on screen before accept() hands control back
  // to the caller.
  text_->repaint();
  // outcome_ is set before accept(), because exec() returns as soon as the dialog is accepted.
  outcome_ = 1;
  accept();
}

void ConfirmDialog::cancelClicked() {
  outcome_ = 0;
  reject();
}

}  // namespace ivl::gui
