/*
 * Builds the console's message box and the Askers that put questions through it. The constructor
 * creates the memo, the button panel and the four buttons once. prepare then fills in the texts
 * from the text table, shows only the requested buttons, sizes the memo to the text within the
 * screen, and centres the visible buttons under it. ask runs prepare and then the modal loop, and
 * turns a close by the frame into mrCancel. DialogAsker keeps one dialog for all questions.
 * UnattendedAsker prints the question and picks a button itself, and MakeDefaultAsker chooses
 * between the two from the environment.
 */
#include "console/gui/base/message_box.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console/gui/base/fixed_window.h"
#include "console/gui/base/qt_text.h"
#include "console/texts/lang_ivlcc.h"

namespace ivl {

namespace {

// The buttons sit in a panel of this height along the bottom of the box, kButtonTop pixels below
// the panel's top.
constexpr int kPanelHeight = 34;
constexpr int kButtonTop = 5;
constexpr int kButtonHeight = 24;
// 0x00BBGGRR 15198183: the light grey of the form and the memo.
constexpr unsigned kFormColour = 15198183;
constexpr int kMemoLeft = 8;
constexpr int kMemoTop = 8;
constexpr int kMemoWidth = 281;
constexpr int kMemoHeight = 80;
// A longer text widens the box up to this many pixels of text before it grows taller.
constexpr int kWidestMemo = 560;

// The memo's size for Text: the form's own when the text fits in it; otherwise as wide as its
// longest line needs (at most kWidestMemo) and as tall as the wrapped text, both within Area.
QSize MemoSizeFor(const QPlainTextEdit& memo, const QString& text, const QRect& area) {
  const QFontMetrics metrics(memo.font());
  // The memo's own margins and the room of a scroll bar.
  const int frame = 2 * static_cast<int>(memo.document()->documentMargin()) + 4;
  const int scroll = memo.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // Gives the memo height the wrapped text needs at Width, plus the frame and one spare line.
  // TextWrapAnywhere also breaks a word longer than a line, and the 1<<20 height lets the bounding
  // box grow as tall as the text needs.
  auto heightAt = [&](int width) {
    const QRect bounds = metrics.boundingRect(QRect(0, 0, width - frame - scroll, 1 << 20),
                                              Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
    return bounds.height() + frame + metrics.lineSpacing();
  };
  // A text that fits the form's 281×80 memo keeps it, so a short question gives the form's own
  // 298×125 box.
  if (heightAt(kMemoWidth) <= kMemoHeight) return {kMemoWidth, kMemoHeight};
  int longest = 0;
  for (const QString& line : text.split(QLatin1Char('\n')))
    longest = std::max(longest, metrics.horizontalAdvance(line));
  // The widest memo allowed is between 281 and 560 pixels and leaves 32 pixels of the area free;
  // on a 1024-wide area this is min(560, 992) = 560.
  const int widest = std::max(kMemoWidth, std::min(kWidestMemo, area.width() - 4 * kMemoLeft));
  const int width = std::clamp(longest + frame + scroll, kMemoWidth, widest);
  // The tallest memo leaves room for the panel, the memo's top and bottom margins and 80 more
  // pixels; on a 768-high area this is 768 − 34 − 16 − 80 = 638.
  const int tallest = std::max(kMemoHeight, area.height() - kPanelHeight - 2 * kMemoTop - 80);
  return {width, std::clamp(heightAt(width), kMemoHeight, tallest)};
}

QColor FromBgr(unsigned bgr) {
  return QColor(static_cast<int>(BgrRed(bgr)), static_cast<int>(BgrGreen(bgr)),
                static_cast<int>(BgrBlue(bgr)));
}

}  // namespace

// Any character above U+0020 makes the caption count, and the caption is then returned untrimmed.
QString MessageBoxCaption(const QString& caption, const QString& applicationTitle) {
  // Blanks and control characters count as empty, as the console's trimming does.
  for (QChar c : caption)
    if (c.unicode() > 0x20) return caption;
  return applicationTitle;
}

std::vector<int> MessageBoxButtonLefts(int count) {
  return MessageBoxButtonLefts(count, MessageBoxDialog::kClientWidth);
}

std::vector<int> MessageBoxButtonLefts(int count, int clientWidth) {
  std::vector<int> lefts;
  if (count <= 0) return lefts;
  const int gap = count <= 2 ? 30 : 15;
  // The buttons and gaps are centred, with integer division truncating the start. For example, 3
  // buttons on 298 pixels use a gap of 15: (298 − 180 − 30)/2 = 44, which gives 44, 119 and 194. 4
  // buttons give 13/2 = 6, which gives 6, 81, 156 and 231.
  const int start = (clientWidth - MessageBoxDialog::kButtonWidth * count - (count - 1) * gap) / 2;
  int position = start;
  for (int i = 0; i < count; ++i) {
    lefts.push_back(position);
    position += MessageBoxDialog::kButtonWidth + gap;
  }
  return lefts;
}

// The dialog owns every child as its Qt parent. The children are made only here; prepare changes
// only their texts, visibility and geometry.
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
  // Setting Base as well as Window gives the memo the form's grey instead of the usual white of an
  // edit.
  palette.setColor(QPalette::Base, FromBgr(kFormColour));
  setPalette(palette);
  setAutoFillBackground(true);
  memo_->setObjectName("memoMsg");
  memo_->setReadOnly(true);
  memo_->setFrameShape(QFrame::NoFrame);
  memo_->setGeometry(kMemoLeft, kMemoTop, kMemoWidth, kMemoHeight);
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
    // The result is captured by value for each button. done(r) ends exec with that code, and ask
    // passes it on.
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
    // The dialog is reused, so the default flag of an earlier question is cleared before one is
    // chosen again.
    button->setDefault(false);
    if ((buttons & bit) != 0) visible.push_back(button);
  }
  // Sized to the text within the screen: the question at the end of a long text stays in view.
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen, a 1024×768 area stands in for the sizing.
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const QSize memo = MemoSizeFor(*memo_, text, area);
  // The box grows exactly as much as the memo did, so a short text after a long one gives 298×125
  // again.
  const int clientWidth = kClientWidth + memo.width() - kMemoWidth;
  const int clientHeight = kClientHeight + memo.height() - kMemoHeight;
  memo_->setGeometry(kMemoLeft, kMemoTop, memo.width(), memo.height());
  buttonPanel_->setGeometry(0, clientHeight - kPanelHeight, clientWidth, kPanelHeight);
  SetFixedWindowSize(*this, QSize(clientWidth, clientHeight));
  const std::vector<int> lefts =
      MessageBoxButtonLefts(static_cast<int>(visible.size()), clientWidth);
  for (size_t i = 0; i < visible.size(); ++i) visible[i]->move(lefts[i], kButtonTop);
  if (!visible.empty()) {
    // The first visible button becomes the default and gets the focus, so Return answers with it
    // unless the user tabs elsewhere.
    visible.front()->setDefault(true);
    visible.front()->setFocus();
  }
  if (screen != nullptr) {
    const QRect whole = screen->geometry();
    // The box is centred on the whole screen geometry rather than the available area, using the
    // size just fixed above.
    move((whole.width() - width()) / 2, (whole.height() - height()) / 2);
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
  // QDialog::Rejected comes from Escape or from closing by the frame and becomes mrCancel; any
  // other result is the code a button passed to done.
  return result == QDialog::Rejected ? mrCancel : result;
}

int DialogAsker::ask(const QString& text, int buttons, const QString& caption) {
  // The dialog is created at the first question and kept, so every later question reuses the same
  // box.
  if (!dialog_) dialog_ = std::make_unique<MessageBoxDialog>();
  return dialog_->ask(text, buttons, caption);
}

int UnattendedAsker::ask(const QString& text, int buttons, const QString& caption) {
  std::fprintf(
      stderr, "IVLCC: %s: %s\n",
      MessageBoxCaption(caption, QApplication::applicationDisplayName()).toUtf8().constData(),
      text.toUtf8().constData());
  // The answer is the first requested button in the order OK, Yes, No, Cancel; with no button bits
  // at all the answer is mrCancel.
  if (buttons & mbOK) return mrOK;
  if (buttons & mbYes) return mrYes;
  if (buttons & mbNo) return mrNo;
  return mrCancel;
}

std::unique_ptr<Asker> MakeDefaultAsker() {
  const char* unattended = std::getenv("IVL_CONSOLE_UNATTENDED");
  // Only the exact value "1" selects the unattended asker; any other value, or none, gives the
  // dialog.
  if (unattended != nullptr && std::string_view(unattended) == "1")
    return std::make_unique<UnattendedAsker>();
  return std::make_unique<DialogAsker>();
}

}  // namespace ivl
