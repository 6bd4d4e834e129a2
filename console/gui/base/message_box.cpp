#include "console/gui/base/message_box.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console/gui/base/fixed_window.h"
#include "console/gui/base/qt_text.h"
#include "console/texts/lang_ivlcc.h"

namespace ivl {

namespace {

constexpr int kPanelHeight = 34;
constexpr int kButtonTop = 5;
constexpr int kButtonHeight = 24;
// 0x00BBGGRR 15198183: the light grey of the form and the memo.
constexpr unsigned kFormColour = 15198183;

QColor FromBgr(unsigned bgr) {
  return QColor(static_cast<int>(BgrRed(bgr)), static_cast<int>(BgrGreen(bgr)),
                static_cast<int>(BgrBlue(bgr)));
}

}  // namespace

QString MessageBoxCaption(const QString& caption, const QString& applicationTitle) {
  // Blanks and control characters count as empty, as the console's trimming does.
  for (QChar c : caption)
    if (c.unicode() > 0x20) return caption;
  return applicationTitle;
}

std::vector<int> MessageBoxButtonLefts(int count) {
  std::vector<int> lefts;
  if (count <= 0) return lefts;
  const int gap = count <= 2 ? 30 : 15;
  const int start = (MessageBoxDialog::kClientWidth - MessageBoxDialog::kButtonWidth * count -
                     (count - 1) * gap) /
                    2;
  int position = start;
  for (int i = 0; i < count; ++i) {
    lefts.push_back(position);
    position += MessageBoxDialog::kButtonWidth + gap;
  }
  return lefts;
}

MessageBoxDialog::MessageBoxDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      memo_(new QPlainTextEdit(this)),
      buttonPanel_(new QWidget(this)),
      ok_(new QPushButton(buttonPanel_)),
      yes_(new QPushButton(buttonPanel_)),
      no_(new QPushButton(buttonPanel_)),
      cancel_(new QPushButton(buttonPanel_)) {
  setObjectName("frmIVLShowMessage");
  SetFixedWindowSize(*this, QSize(kClientWidth, kClientHeight));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, FromBgr(kFormColour));
  palette.setColor(QPalette::Base, FromBgr(kFormColour));
  setPalette(palette);
  setAutoFillBackground(true);
  memo_->setObjectName("memoMsg");
  memo_->setReadOnly(true);
  memo_->setFrameShape(QFrame::NoFrame);
  memo_->setGeometry(8, 8, 281, 80);
  buttonPanel_->setObjectName("pnlButton");
  buttonPanel_->setGeometry(0, kClientHeight - kPanelHeight, kClientWidth, kPanelHeight);
  const std::array<std::pair<QPushButton*, int>, 4> buttons{
      {{ok_, mrOK}, {cancel_, mrCancel}, {yes_, mrYes}, {no_, mrNo}}};
  const std::array<const char*, 4> names{"btnOK", "btnCancel", "btnYes", "btnNo"};
  for (size_t i = 0; i < buttons.size(); ++i) {
    auto [button, result] = buttons[i];
    button->setObjectName(names[i]);
    button->setGeometry(0, kButtonTop, kButtonWidth, kButtonHeight);
    // Return and keypad Enter answer with the focused button, else with the first one shown.
    button->setAutoDefault(true);
    connect(button, &QPushButton::clicked, this, [this, r = result] { done(r); });
  }
}

void MessageBoxDialog::prepare(const QString& text, int buttons, const QString& caption) {
  setWindowTitle(MessageBoxCaption(caption, QApplication::applicationDisplayName()));
  memo_->clear();
  memo_->setPlainText(text);
  ok_->setText(qs(ivlcc::LID_OK));
  yes_->setText(qs(ivlcc::LID_Confirm));
  no_->setText(qs(ivlcc::LID_No));
  cancel_->setText(qs(ivlcc::LID_Cancel));
  const std::array<std::pair<QPushButton*, int>, 4> order{
      {{ok_, mbOK}, {yes_, mbYes}, {no_, mbNo}, {cancel_, mbCancel}}};
  std::vector<QPushButton*> visible;
  for (auto [button, bit] : order) {
    button->setVisible((buttons & bit) != 0);
    button->setDefault(false);
    if ((buttons & bit) != 0) visible.push_back(button);
  }
  const std::vector<int> lefts = MessageBoxButtonLefts(static_cast<int>(visible.size()));
  for (size_t i = 0; i < visible.size(); ++i) visible[i]->move(lefts[i], kButtonTop);
  if (!visible.empty()) {
    visible.front()->setDefault(true);
    visible.front()->setFocus();
  }
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move((area.width() - width()) / 2, (area.height() - height()) / 2);
  }
}

void MessageBoxDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A box with no parent would otherwise open behind whatever window has the focus.
  raise();
  activateWindow();
}

int MessageBoxDialog::ask(const QString& text, int buttons, const QString& caption) {
  prepare(text, buttons, caption);
  const int result = exec();
  return result == QDialog::Rejected ? mrCancel : result;
}

int DialogAsker::ask(const QString& text, int buttons, const QString& caption) {
  if (!dialog_) dialog_ = std::make_unique<MessageBoxDialog>();
  return dialog_->ask(text, buttons, caption);
}

int UnattendedAsker::ask(const QString& text, int buttons, const QString& caption) {
  std::fprintf(
      stderr, "IVLCC: %s: %s\n",
      MessageBoxCaption(caption, QApplication::applicationDisplayName()).toUtf8().constData(),
      text.toUtf8().constData());
  if (buttons & mbOK) return mrOK;
  if (buttons & mbYes) return mrYes;
  if (buttons & mbNo) return mrNo;
  return mrCancel;
}

std::unique_ptr<Asker> MakeDefaultAsker() {
  const char* unattended = std::getenv("IVL_CONSOLE_UNATTENDED");
  if (unattended != nullptr && std::string_view(unattended) == "1")
    return std::make_unique<UnattendedAsker>();
  return std::make_unique<DialogAsker>();
}

}  // namespace ivl
