/*
 * An entry dialog for one new rule text whose prompt depends on the rule type. OK starts disabled
 * and is re-enabled on each text change only when RuleEditing::CanAdd accepts the text for that
 * type. An event filter on the edit takes Enter and Escape itself: Enter clicks OK only while OK
 * is enabled, and Escape clicks Cancel. The caller reads text() after an accepted exec().
 */
#include "console/gui/config/new_filter_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "console/gui/base/fixed_window.h"
#include "console/gui/config/dialog_texts.h"
#include "console/texts/lang_ivlcc.h"

namespace ivl::gui {

// editing_ is held by reference, so the RuleEditing object must outlive the dialog.
NewFilterDialog::NewFilterDialog(const RuleEditing& editing, RuleType type, QWidget* parent)
    : QDialog(parent),
      editing_(editing),
      type_(type),
      label_(new QLabel(this)),
      edit_(new QLineEdit(this)),
      ok_(new QPushButton(this)),
      cancel_(new QPushButton(this)) {
  setObjectName(QStringLiteral("frmNewFilter"));
  label_->setObjectName(QStringLiteral("Label1"));
  edit_->setObjectName(QStringLiteral("Edit1"));
  ok_->setObjectName(QStringLiteral("btnOK"));
  cancel_->setObjectName(QStringLiteral("btnCancel"));
  // Enter and Escape are handled on the edit, so no button takes them as the default.
  ok_->setAutoDefault(false);
  cancel_->setAutoDefault(false);
  // Starts disabled because the edit starts empty; editChanged is the only place that turns it on.
  ok_->setEnabled(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* layout = new QGridLayout(this);
  layout->addWidget(label_, 0, 0);
  layout->addWidget(edit_, 0, 1);
  layout->addLayout(buttons, 1, 0, 1, 2);
  SetFixedWindowSize(*this, QSize(328, 90));

  // The filter sees the edit's key presses before the edit does, which is what keeps Enter from
  // accepting while OK is disabled.
  edit_->installEventFilter(this);
  connect(edit_, &QLineEdit::textChanged, this, &NewFilterDialog::editChanged);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // Called here as well as in showEvent so the widgets hold texts even before the first show, for
  // example for a picture or a test.
  switchLanguage();
}

QString NewFilterDialog::text() const { return edit_->text(); }

void NewFilterDialog::showEvent(QShowEvent* event) {
  switchLanguage();
  QDialog::showEvent(event);
}

void NewFilterDialog::switchLanguage() {
  setWindowTitle(ApplicationTitle());
  // kKeyword and kSqlInjection get their own prompts; any other type gets the HTTP method prompt.
  const std::string& prompt = type_ == RuleType::kKeyword        ? ivlcc::LID_KeywordString
                              : type_ == RuleType::kSqlInjection ? ivlcc::LID_SQLInjectionString
                                                                 : ivlcc::LID_MethodName;
  label_->setText(ToQt(prompt));
  ok_->setText(ToQt(ivlcc::LID_OK));
  cancel_->setText(ToQt(ivlcc::LID_Cancel));
}

void NewFilterDialog::editChanged() {
  // Runs on every textChanged, so typing "P", "PA" and so on re-asks CanAdd after each key.
  ok_->setEnabled(editing_.CanAdd(type_, edit_->text().toStdString()));
}

bool NewFilterDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Enter is swallowed in both cases, so a disabled OK leaves the dialog open with the text
    // kept.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (ok_->isEnabled()) ok_->click();
      return true;
    }
    // Escape goes through Cancel's click, which is connected to reject().
    if (key == Qt::Key_Escape) {
      cancel_->click();
      return true;
    }
  }
  // Other keys and other watched objects get the base handling.
  return QDialog::eventFilter(watched, event);
}

}  // namespace ivl::gui
