/*
 * Checks the message box without a person at the keyboard. A table of button sets checks where
 * each visible button sits, and direct calls check the left and caption helpers. Further tests
 * check the texts and the box size, including how the box grows for a long text. Answers come from
 * clicks, from reject and from keys, sent by single-shot timers that fire inside the modal loop
 * that ask starts. A last test checks the unattended asker's choices.
 */
#include "console/gui/base/message_box.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <ostream>

#include <gtest/gtest.h>

#include "console/texts/lang_ivlcc.h"
#include "tests/support/case_name.h"

namespace ivl {
namespace {

struct PlacementCase {
  const char* name;
  int buttons;
  // Holds the expected button names and left positions, in the order the buttons appear from left
  // to right.
  std::vector<std::pair<const char*, int>> lefts;  // visible buttons, left to right
};
// Lets a failing case print its button bits instead of raw bytes.
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << "buttons " << c.buttons; }

class MessageBoxPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(MessageBoxPlacementTest, ButtonsSitWhereTheTableSays) {
  MessageBoxDialog dialog;
  dialog.prepare("text", GetParam().buttons, "caption");
  const std::vector<QPushButton*> all{dialog.okButton(), dialog.yesButton(), dialog.noButton(),
                                      dialog.cancelButton()};
  std::vector<std::pair<const char*, int>> visible;
  for (QPushButton* button : all)
    if (!button->isHidden())
      visible.emplace_back(button->objectName() == "btnOK"    ? "OK"
                           : button->objectName() == "btnYes" ? "Yes"
                           : button->objectName() == "btnNo"  ? "No"
                                                              : "Cancel",
                           button->x());
  ASSERT_EQ(visible.size(), GetParam().lefts.size());
  for (size_t i = 0; i < visible.size(); ++i) {
    EXPECT_STREQ(visible[i].first, GetParam().lefts[i].first);
    EXPECT_EQ(visible[i].second, GetParam().lefts[i].second) << visible[i].first;
    EXPECT_EQ(all[0]->width(), 60);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MessageBoxPlacementTest,
    ::testing::Values(PlacementCase{"Ok", mbOK, {{"OK", 119}}},
                      PlacementCase{"Cancel", mbCancel, {{"Cancel", 119}}},
                      PlacementCase{"YesNo", mbYes | mbNo, {{"Yes", 74}, {"No", 164}}},
                      PlacementCase{"YesCancel", mbYes | mbCancel, {{"Yes", 74}, {"Cancel", 164}}},
                      PlacementCase{"YesNoCancel",
                                    mbYes | mbNo | mbCancel,
                                    {{"Yes", 44}, {"No", 119}, {"Cancel", 194}}},
                      PlacementCase{"AllFour",
                                    mbOK | mbYes | mbNo | mbCancel,
                                    {{"OK", 6}, {"Yes", 81}, {"No", 156}, {"Cancel", 231}}},
                      PlacementCase{"UnknownButtonsOnly", 16 | 32, {}},
                      PlacementCase{"OkAndAnUnknownButton", mbOK | 64, {{"OK", 119}}}),
    ivl::testing::CaseName());

TEST(MessageBox, ButtonLeftsForEveryCount) {
  EXPECT_EQ(MessageBoxButtonLefts(0), std::vector<int>{});
  EXPECT_EQ(MessageBoxButtonLefts(1), (std::vector<int>{119}));
  EXPECT_EQ(MessageBoxButtonLefts(2), (std::vector<int>{74, 164}));
  EXPECT_EQ(MessageBoxButtonLefts(3), (std::vector<int>{44, 119, 194}));
  EXPECT_EQ(MessageBoxButtonLefts(4), (std::vector<int>{6, 81, 156, 231}));
}

TEST(MessageBox, BlankCaptionGivesTheApplicationTitle) {
  EXPECT_EQ(MessageBoxCaption("", "Title"), "Title");
  EXPECT_EQ(MessageBoxCaption(" \t\r\n", "Title"), "Title");
  // Blanks around a real caption are kept, because only the blank check trims.
  EXPECT_EQ(MessageBoxCaption(" Mine ", "Title"), " Mine ");  // the untrimmed caption
}

TEST(MessageBox, ShowsTheTextAndTheTableButtonTexts) {
  // The texts are reset so that OK shows its built-in text while Confirm, not yet read from any
  // language, shows its identifier.
  ivlcc::ResetTexts();
  // The box's caption falls back to the display name, which Qt takes from the application name
  // when no display name is set.
  QApplication::setApplicationName("IVLCC");
  MessageBoxDialog dialog;
  dialog.prepare("line one\nline two", mbOK, "");
  EXPECT_EQ(dialog.windowTitle(), "IVLCC");
  EXPECT_EQ(dialog.memo()->toPlainText(), "line one\nline two");
  EXPECT_EQ(dialog.memo()->document()->blockCount(), 2);
  EXPECT_EQ(dialog.okButton()->text(), "OK");  // before any language is read
  EXPECT_EQ(dialog.yesButton()->text(), "LID_Confirm");
  EXPECT_EQ(dialog.size(), QSize(298, 125));
}

// A text of several sentences (the damaged-file question): the box grows to show it whole, within
// the screen, with its buttons still centred under it.
TEST(MessageBox, ALongTextGetsABoxItsSizeWithinTheScreen) {
  std::string problem;
  // Six sentences of some 90 characters each: far more than the 281×80 memo holds, so the box must
  // grow.
  for (int i = 0; i < 6; ++i)
    problem += "\"/opt/ironveil/config.dat\" could not be read whole: the site " +
               std::to_string(i) + " lies where the damage is and was not kept. ";
  const QString text = QString::fromStdString(problem + "\n\nSave?");
  MessageBoxDialog dialog;
  dialog.prepare(text, mbYes | mbNo, "");
  dialog.show();
  // Processing events lets the memo lay out the text before the scroll bar's range is read.
  QApplication::processEvents();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_GT(dialog.width(), 298);
  EXPECT_GT(dialog.height(), 125);
  EXPECT_LE(dialog.width(), screen.width());
  EXPECT_LE(dialog.height(), screen.height());
  // A scroll range of 0 means the whole text is in view.
  EXPECT_EQ(dialog.memo()->verticalScrollBar()->maximum(), 0) << "the whole text is in view";
  const int middle =
      (dialog.yesButton()->geometry().left() + dialog.noButton()->geometry().right()) / 2;
  EXPECT_NEAR(middle, dialog.width() / 2, 2);
  dialog.hide();
  // A short text afterwards gets the form's own size back.
  dialog.prepare("?", mbOK, "");
  EXPECT_EQ(dialog.size(), QSize(298, 125));
}

TEST(MessageBox, ClickResultsAndTheFrameCloseAnswerCancel) {
  MessageBoxDialog dialog;
  // A zero-delay timer fires only once exec's event loop is running, so the click lands on the
  // open box.
  QTimer::singleShot(0, &dialog, [&] { dialog.noButton()->click(); });
  EXPECT_EQ(dialog.ask("?", mbYes | mbNo, "c"), mrNo);
  QTimer::singleShot(0, &dialog, [&] { dialog.yesButton()->click(); });
  EXPECT_EQ(dialog.ask("?", mbYes | mbCancel, "c"), mrYes);
  QTimer::singleShot(0, &dialog, [&] { dialog.reject(); });
  // Reject ends exec with Rejected, which ask turns into mrCancel; with no buttons nothing else
  // could answer.
  EXPECT_EQ(dialog.ask("?", 0, "c"), mrCancel);
}

struct KeyCase {
  int buttons;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  int tabs;  // Tab presses before the key
  int answer;
};

TEST(MessageBox, ReturnAndEnterAnswerWithTheFirstButtonOrTheFocusedOne) {
  // Without Tab, the first visible button answers. One Tab from Yes moves the focus to No, and
  // because the buttons are auto-default, Return then answers with No.
  const KeyCase cases[] = {
      {mbOK, Qt::Key_Return, Qt::NoModifier, 0, mrOK},
      {mbOK, Qt::Key_Enter, Qt::KeypadModifier, 0, mrOK},
      {mbYes | mbNo, Qt::Key_Return, Qt::NoModifier, 0, mrYes},
      {mbYes | mbCancel, Qt::Key_Enter, Qt::KeypadModifier, 0, mrYes},
      {mbNo | mbCancel, Qt::Key_Return, Qt::NoModifier, 0, mrNo},
      {mbYes | mbNo, Qt::Key_Return, Qt::NoModifier, 1, mrNo},
  };
  for (const KeyCase& c : cases) {
    MessageBoxDialog dialog;
    QTimer::singleShot(0, &dialog, [&] {
      for (int i = 0; i < c.tabs; ++i) QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
      // When no child has the focus, the key goes to the dialog itself.
      QWidget* target = dialog.focusWidget() != nullptr ? dialog.focusWidget() : &dialog;
      QTest::keyClick(target, c.key, c.modifiers);
    });
    // A key that answers nothing would leave the box open: it is closed later, answering Cancel.
    QTimer::singleShot(5000, &dialog, [&] { dialog.reject(); });
    // Each case builds a new dialog, so its default and focus come from one prepare alone.
    EXPECT_EQ(dialog.ask("?", c.buttons, "c"), c.answer)
        << "buttons " << c.buttons << " key " << c.key;
  }
}

TEST(MessageBox, UnattendedTakesTheFirstButton) {
  UnattendedAsker asker;
  // The order is OK, Yes, No, Cancel whatever the order of the bits; with no buttons the answer is
  // Cancel.
  EXPECT_EQ(asker.ask("t", mbOK, ""), mrOK);
  EXPECT_EQ(asker.ask("t", mbYes | mbNo, ""), mrYes);
  EXPECT_EQ(asker.ask("t", mbNo | mbCancel, ""), mrNo);
  EXPECT_EQ(asker.ask("t", 0, ""), mrCancel);
}

}  // namespace
}  // namespace ivl
