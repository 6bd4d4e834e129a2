/*
 * Shows the changed-config question in a read-only text above three buttons, sized to the text
 * within the primary screen, and records which button closed it. ask() sets the answer to cancel
 * before running the dialog modally, so a reject or a close by the frame reads as cancel.
 * AskAboutChangedConfig skips the dialog when IVL_CONSOLE_UNATTENDED is "1", printing the question
 * and cancelling.
 */
#include "console/gui/config/config_conflict_dialog.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "console/gui/base/fixed_window.h"
#include "console/gui/config/dialog_texts.h"
#include "console/texts/lang_ivlcc.h"

namespace ivl::gui {

ConfigConflictDialog::ConfigConflictDialog(const ConfigConflict& conflict, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      text_(new QPlainTextEdit(this)),
      takeIn_(new QPushButton(ToQt(ivlcc::LID_ConfigChangedTakeIn), this)),
      writeOver_(new QPushButton(ToQt(ivlcc::LID_ConfigChangedWriteOver), this)),
      cancel_(new QPushButton(ToQt(ivlcc::LID_Cancel), this)) {
  // The tests find these widgets by their object names.
  setObjectName(QStringLiteral("frmConfigChanged"));
  setWindowTitle(ApplicationTitle());
  text_->setObjectName(QStringLiteral("memoChanges"));
  takeIn_->setObjectName(QStringLiteral("btnTakeIn"));
  writeOver_->setObjectName(QStringLiteral("btnWriteOver"));
  cancel_->setObjectName(QStringLiteral("btnCancel"));
  text_->setReadOnly(true);
  text_->setFrameShape(QFrame::NoFrame);
  text_->setPlainText(ToQt(conflict.Question()));
  // Nothing is written unless the administrator says which way: Return cancels.
  cancel_->setDefault(true);
  cancel_->setFocus();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* button : {takeIn_, writeOver_, cancel_}) buttons->addWidget(button);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_, 1);
  layout->addLayout(buttons);

  // As large as the text, within the screen; a longer text scrolls, the buttons stay in view.
  const QFontMetrics metrics(text_->font());
  // The widest line, in pixels, sets the width the text asks for.
  int longest = 0;
  const QStringList lines = text_->toPlainText().split(QLatin1Char('\n'));
  for (const QString& line : lines) longest = std::max(longest, metrics.horizontalAdvance(line));
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  // Both document margins, a vertical scroll bar's width and 8 pixels of slack, so text of that
  // width fits beside a scroll bar.
  const int extra = 2 * static_cast<int>(text_->document()->documentMargin()) +
                    text_->verticalScrollBar()->sizeHint().width() + 8;
  // At least 360 pixels and at most four fifths of the screen width; on a 1920-wide area the cap
  // is 1536, and a screen under 450 wide still gets 360.
  const int textWidth = std::clamp(longest + extra, 360, std::max(360, area.width() * 4 / 5));
  // Lines wider than that wrap: count them once more each.
  int rows = 0;
  for (const QString& line : lines)
    rows += 1 + metrics.horizontalAdvance(line) / std::max(1, textWidth - extra);
  // At least 120 pixels and at most three quarters of the screen height less 60; a 1040-high area
  // caps the text at 720, which leaves room for the buttons below.
  const int textHeight = std::clamp(rows * metrics.lineSpacing() + extra, 120,
                                    std::max(120, area.height() * 3 / 4 - 60));
  text_->setFixedSize(textWidth, textHeight);
  // The test checks that the window then has one size, so it cannot be resized or maximised.
  SetFixedWindowSize(*this, sizeHint());

  // Take-in and write-over store their answer before accept(), so ask() returns it once exec()
  // ends.
  connect(takeIn_, &QPushButton::clicked, this, [this] {
    answer_ = ConflictAnswer::kTakeIn;
    accept();
  });
  connect(writeOver_, &QPushButton::clicked, this, [this] {
    answer_ = ConflictAnswer::kWriteOver;
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

ConflictAnswer ConfigConflictDialog::ask() {
  // Reset on every call, so a reused dialog that is closed without a button reads as cancel.
  answer_ = ConflictAnswer::kCancel;
  exec();
  return answer_;
}

ConflictAnswer AskAboutChangedConfig(const ConfigConflict& conflict, QWidget* parent) {
  // Only the exact value "1" counts; any other value still shows the dialog.
  const char* unattended = std::getenv("IVL_CONSOLE_UNATTENDED");
  if (unattended != nullptr && std::string_view(unattended) == "1") {
    std::fprintf(stderr, "IVLCC: %s\n", conflict.Question().c_str());
    return ConflictAnswer::kCancel;
  }
  ConfigConflictDialog dialog(conflict, parent);
  return dialog.ask();
}

}  // namespace ivl::gui
