/*
 * Each of the three buttons, and a reject, must make ask() return its answer, and the question
 * must show the file change and the copy's name. A list of 400 unsaved changes must still fit the
 * screen, with cancel as the default button and one fixed size.
 */
#include "console/gui/config/config_conflict_dialog.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include "console/gui/config/gui_test_support.h"
#include "tests/support/case_name.h"

namespace ivl::gui {
namespace {

// Unsaved numbered keyword lines; 2 gives patterns "p0" and "p1".
ConfigConflict Conflict(int unsaved) {
  ConfigConflict conflict;
  conflict.fileName = "/opt/ironveil/config.dat";
  conflict.copyName = "/opt/ironveil/config.dat.other-20261215-101500";
  conflict.fileChanges = {"site 2: monitor only before, blocking now"};
  for (int i = 0; i < unsaved; ++i)
    conflict.unsavedChanges.push_back("site 1: keyword pattern \"p" + std::to_string(i) +
                                      "\" added");
  return conflict;
}

struct ButtonCase {
  const char* name;
  const char* button;  // null: closed by its frame
  ConflictAnswer answer;
};

class ConfigConflictDialogTest : public ::testing::TestWithParam<ButtonCase> {};

// Each button gives its answer; closing the window writes nothing.
TEST_P(ConfigConflictDialogTest, EachWayOnIsOneButton) {
  test::LoadEnglishTexts();
  ConfigConflictDialog dialog(Conflict(1));
  const char* button = GetParam().button;
  // With a delay of 0 this runs once ask() has started exec()'s event loop, so the click or the
  // reject reaches the modal dialog that is showing.
  QTimer::singleShot(0, &dialog, [&dialog, button] {
    if (button == nullptr) {
      dialog.reject();
    } else {
      dialog.findChild<QPushButton*>(QString::fromLatin1(button))->click();
    }
  });
  EXPECT_EQ(dialog.ask(), GetParam().answer);
  EXPECT_TRUE(dialog.text()->toPlainText().contains(QStringLiteral("site 2: monitor only before")));
  EXPECT_TRUE(dialog.text()->toPlainText().contains(QStringLiteral("config.dat.other-")));
  EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("btnTakeIn"))->text().toStdString(),
            ivlcc::LID_ConfigChangedTakeIn);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, ConfigConflictDialogTest,
    ::testing::Values(ButtonCase{"TakeIn", "btnTakeIn", ConflictAnswer::kTakeIn},
                      ButtonCase{"WriteOver", "btnWriteOver", ConflictAnswer::kWriteOver},
                      ButtonCase{"Cancel", "btnCancel", ConflictAnswer::kCancel},
                      ButtonCase{"ClosedByTheFrame", nullptr, ConflictAnswer::kCancel}),
    testing::CaseName());

// A long list of unsaved changes: the dialog stays within the screen with its buttons in view,
// and Return cancels.
TEST(ConfigConflictDialog, ALongListStaysWithinTheScreenAndReturnCancels) {
  test::LoadEnglishTexts();
  // Far more lines than a screen holds, so the height cap and scrolling come into play.
  ConfigConflictDialog dialog(Conflict(400));
  dialog.show();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(dialog.height(), screen.height());
  EXPECT_LE(dialog.width(), screen.width());
  EXPECT_TRUE(dialog.findChild<QPushButton*>(QStringLiteral("btnCancel"))->isDefault());
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "one size: not to be maximised";
}

}  // namespace
}  // namespace ivl::gui
