/*
 * Tests the update status, update history and information pages through the fixture's main window,
 * with message boxes answered from a script. The status tests set the session's update options
 * before opening the page, then check the controls or click them. They read the options back
 * afterwards, once through a second session that loads the saved file. The history tests write a
 * history file first, then check the log page's rows, clearing, and the file that is left. The
 * information tests check each page's text and that its memo fills the page.
 */
#include <QCheckBox>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <ostream>

#include <gtest/gtest.h>

#include "console/gui/info_page.h"
#include "console/gui/testing/gui_test_support.h"
#include "console/gui/update_log_page.h"
#include "console/gui/update_status_page.h"
#include "console/texts/lang_ivlcc.h"
#include "console/update/update_info.h"
#include "tests/support/case_name.h"

namespace ivl {
namespace {

// Adds a history writer and shortcuts that open pages through their menu actions.
class UpdatePagesTest : public testing::ConsoleWindowFixture {
 protected:
  // Writes the history file the session reads: version "2.1", last update day 39876 at 0.75 of a
  // day (shown as "2009-03-04 18:00:00"), and records rules0.dat, rules1.dat and so on. Their
  // versions are 1.0, 1.1 and so on, and record i falls on day 39870 + i at noon.
  void WriteHistory(int records) {
    TUpdateInfo info;
    info.SetVersion("2.1");
    info.SetLastDate(TDateTime(39876));
    info.SetLastTime(TDateTime(0.75));
    for (int i = 0; i < records; ++i) {
      TUpdateRecord& r = info.AddRecord();
      r.SetFileName("rules" + std::to_string(i) + ".dat");
      r.SetFileVer("1." + std::to_string(i));
      r.SetDate(TDateTime(39870 + i));
      r.SetTime(TDateTime(0.5));
    }
    info.SaveToFile(folder_.ProgramDir() + kUpdateInfoFileName);
  }
  // Returns null when no page of the status page's type is shown under kNbiUpdateStatus.
  UpdateStatusPage* OpenStatus() {
    window_->action("miUpdateStatus")->trigger();
    return dynamic_cast<UpdateStatusPage*>(window_->existingPage(kNbiUpdateStatus));
  }
  UpdateLogPage* OpenLog() {
    window_->action("miUpdateHistory")->trigger();
    return dynamic_cast<UpdateLogPage*>(window_->existingPage(kNbiUpdateLog));
  }
  // Searches the status page only, so that page must already be open.
  template <class W>
  W* Child(const char* name) {
    return window_->existingPage(kNbiUpdateStatus)->findChild<W*>(name);
  }
};

// One stored schedule and the control states it must produce. mode and weekday hold the object
// names of the buttons that should end up checked.
struct ScheduleCase {
  const char* name;
  uint8_t frequency;
  uint8_t week;
  const char* mode;     // checked mode button, "" none
  const char* weekday;  // checked weekday button, "" none
  bool everydayEnabled, weeklyEnabled, weekEnabled;
};
// Puts the stored frequency and week into failure messages.
void PrintTo(const ScheduleCase& c, std::ostream* os) {
  *os << "frequency " << int(c.frequency) << " week " << int(c.week);
}

class ScheduleStateTest : public UpdatePagesTest,
                          public ::testing::WithParamInterface<ScheduleCase> {};

TEST_P(ScheduleStateTest, StoredScheduleSetsTheControls) {
  Open();
  // The options change after Open but before the page opens, because the page reads them when it
  // is built.
  session_->Options().UpdateOptions.SetUpdateFrequency(GetParam().frequency);
  session_->Options().UpdateOptions.SetUpdateWeek(GetParam().week);
  ASSERT_NE(OpenStatus(), nullptr);
  // Every button other than the expected one must be unchecked. With "" as the expected name, none
  // may be checked.
  for (const char* mode : {"rdbEverydayUpdate", "rdbWeeklyUpdate", "rdbCloseUpdate"})
    EXPECT_EQ(Child<QRadioButton>(mode)->isChecked(), std::string(mode) == GetParam().mode) << mode;
  for (const char* day : {"rdbMon", "rdbTue", "rdbWed", "rdbThr", "rdbFri", "rdbSat", "rdbSun"})
    EXPECT_EQ(Child<QRadioButton>(day)->isChecked(), std::string(day) == GetParam().weekday) << day;
  EXPECT_EQ(Child<QTimeEdit>("edtEverydayTime")->isEnabled(), GetParam().everydayEnabled);
  EXPECT_EQ(Child<QTimeEdit>("edtWeeklyTime")->isEnabled(), GetParam().weeklyEnabled);
  EXPECT_EQ(Child<QGroupBox>("gbWeek")->isEnabled(), GetParam().weekEnabled);
}

// Per these rows, frequency 0 is off, 1 daily and 2 weekly; week 0 is Monday and 6 Sunday.
// Out-of-range values check nothing and leave all three controls disabled.
INSTANTIATE_TEST_SUITE_P(
    Table, ScheduleStateTest,
    ::testing::Values(
        ScheduleCase{"EverydayOnSunday", 1, 6, "rdbEverydayUpdate", "rdbSun", true, false, false},
        ScheduleCase{"WeeklyOnMonday", 2, 0, "rdbWeeklyUpdate", "rdbMon", false, true, true},
        ScheduleCase{"ClosedOnThursday", 0, 3, "rdbCloseUpdate", "rdbThr", false, false, false},
        ScheduleCase{"OutOfRange", 5, 9, "", "", false, false, false}),
    ivl::testing::CaseName());

TEST_F(UpdatePagesTest, SavingWritesTheScheduleToTheOptionsFile) {
  Open();
  TWAFUpdateOptions& stored = session_->Options().UpdateOptions;
  stored.SetUpdateFrequency(1);
  stored.SetUpdateTime(TDateTime(0.25));  // 06:00
  ASSERT_NE(OpenStatus(), nullptr);
  // Weekly after editing only the daily time stores the weekly edit's time.
  Child<QTimeEdit>("edtEverydayTime")->setTime(QTime(7, 30));
  // Switching to weekly must enable the weekly edit so that its time can be set.
  Child<QRadioButton>("rdbWeeklyUpdate")->click();
  EXPECT_TRUE(Child<QTimeEdit>("edtWeeklyTime")->isEnabled());
  Child<QTimeEdit>("edtWeeklyTime")->setTime(QTime(22, 15));
  Child<QRadioButton>("rdbFri")->click();
  Child<QCheckBox>("cbCheckOnStart")->setChecked(true);
  // A successful save ends with the saved notice, which has an OK button only.
  Child<QPushButton>("btnSaveUpdateConfig")->click();
  ASSERT_FALSE(questions_->asked.empty());
  EXPECT_EQ(questions_->asked.back().text.toStdString(), ivlcc::LID_UpdateConfigurationSaved);
  EXPECT_EQ(questions_->asked.back().buttons, mbOK);

  // A second session loads the options from disk, showing that the schedule reached the file and
  // not only the session. Weekly is 2, Friday is 4, and the time is the weekly edit's 22:15.
  ConsoleSession reader(folder_.ProgramDir(), 12);
  reader.CreateSemaphores();
  ASSERT_TRUE(reader.LoadOptions());
  const TWAFUpdateOptions& read = reader.Options().UpdateOptions;
  EXPECT_EQ(read.UpdateFrequency(), 2);
  EXPECT_EQ(read.UpdateWeek(), 4);
  EXPECT_TRUE(read.CheckUpdateOnProgStart());
  EXPECT_EQ(read.UpdateTime().Format("hh:nn"), "22:15");

  // Off keeps the stored time.
  Child<QRadioButton>("rdbCloseUpdate")->click();
  // Changing the weekly edit while off must not reach the options.
  Child<QTimeEdit>("edtWeeklyTime")->setTime(QTime(1, 0));
  Child<QPushButton>("btnSaveUpdateConfig")->click();
  // stored refers to the first session's options, which the save updates in place.
  EXPECT_EQ(stored.UpdateFrequency(), 0);
  EXPECT_EQ(stored.UpdateTime().Format("hh:nn"), "22:15");
  EXPECT_EQ(stored.UpdateWeek(), 4);  // the weekday is stored whatever the mode
}

TEST_F(UpdatePagesTest, SavingWithoutAModeKeepsTheStoredOne) {
  Open();
  // These values check no mode and no weekday, so the save has nothing to replace them with.
  session_->Options().UpdateOptions.SetUpdateFrequency(5);
  session_->Options().UpdateOptions.SetUpdateWeek(9);
  ASSERT_NE(OpenStatus(), nullptr);
  Child<QPushButton>("btnSaveUpdateConfig")->click();
  EXPECT_EQ(session_->Options().UpdateOptions.UpdateFrequency(), 5);
  EXPECT_EQ(session_->Options().UpdateOptions.UpdateWeek(), 9);
}

TEST_F(UpdatePagesTest, UpdateButtonStartsTheUpdaterOnlyOnYes) {
  const std::string marker = folder_.ProgramDir() + "updater-ran";
  // A shell script that writes its arguments to the marker file; the permissions below make it
  // executable.
  folder_.Write("RAZUpdater", "#!/bin/sh\necho \"$@\" > '" + marker + "'\n");
  std::filesystem::permissions(folder_.ProgramDir() + "RAZUpdater",
                               std::filesystem::perms::owner_all);
  Open();
  ASSERT_NE(OpenStatus(), nullptr);
  // After Cancel, no marker may appear even after a short wait.
  questions_->answers = {mrCancel};
  Child<QPushButton>("btnUpdate")->click();
  EXPECT_EQ(questions_->asked.back().text.toStdString(), ivlcc::LID_SaveAllBeforeUpdate + "?");
  EXPECT_EQ(questions_->asked.back().buttons, mbYes | mbCancel);
  QTest::qWait(200);
  EXPECT_FALSE(std::filesystem::exists(marker));
  questions_->answers = {mrYes};
  Child<QPushButton>("btnUpdate")->click();
  // Waits for content and not just the file, since the shell creates the file before echo writes
  // to it.
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return std::filesystem::exists(marker) && std::filesystem::file_size(marker) > 0; }));
  std::ifstream in(marker);
  std::string args;
  std::getline(in, args);
  // The updater is called with the single argument "/Manual".
  EXPECT_EQ(args, "/Manual");
}

TEST_F(UpdatePagesTest, UpdateButtonWithoutAnUpdaterSaysSo) {
  Open();
  ASSERT_NE(OpenStatus(), nullptr);
  // Yes answers the question and OK the not-started report; exactly these two boxes must appear.
  questions_->answers = {mrYes, mrOK};
  Child<QPushButton>("btnUpdate")->click();
  ASSERT_EQ(questions_->asked.size(), 2u);
  const std::string told = questions_->asked.back().text.toStdString();
  // rfind at position 0 checks that the text starts with the not-started text. The reason after it
  // must name the updater's path.
  EXPECT_EQ(told.rfind(ivlcc::LID_UpdaterNotStarted, 0), 0u) << told;
  EXPECT_NE(told.find(folder_.ProgramDir() + "RAZUpdater"), std::string::npos) << told;
  EXPECT_EQ(questions_->asked.back().buttons, mbOK);
}

TEST_F(UpdatePagesTest, HistoryListsTheRecordsAndClearingKeepsTheLastUpdate) {
  WriteHistory(3);
  Open();
  UpdateLogPage* log = OpenLog();
  ASSERT_NE(log, nullptr);
  ASSERT_EQ(log->logList()->topLevelItemCount(), 3);
  // Rows keep file order: record 0 is day 39870 at 0.5 of a day.
  EXPECT_EQ(log->logList()->topLevelItem(0)->text(0), "2009-02-26 12:00:00");
  EXPECT_EQ(log->logList()->topLevelItem(0)->text(1), "rules0.dat");
  EXPECT_EQ(log->logList()->topLevelItem(2)->text(2), "1.2");
  // The header ends with the translated label, not the name set first.
  EXPECT_EQ(log->logList()->headerItem()->text(1).toStdString(), ivlcc::LID_UpdateFileName);

  // Cancel on the confirmation keeps every row.
  questions_->answers = {mrCancel};
  log->findChild<QToolButton*>("DelBtn")->click();
  EXPECT_EQ(log->logList()->topLevelItemCount(), 3);
  questions_->answers = {mrYes};
  log->findChild<QToolButton*>("DelBtn")->click();
  EXPECT_EQ(questions_->asked.back().text.toStdString(), ivlcc::LID_ConfirmClearUpdateLog + "?");
  EXPECT_EQ(log->logList()->topLevelItemCount(), 0);
  // The cleared file still holds the version, whose 3 characters are in the expected size, and the
  // last update, which is read back below.
  EXPECT_EQ(std::filesystem::file_size(folder_.ProgramDir() + kUpdateInfoFileName),
            24u + 3u);  // "2.1"
  // A reload from the saved file finds no records.
  log->reloadClick();
  EXPECT_EQ(log->logList()->topLevelItemCount(), 0);
  EXPECT_EQ(LastUpdateTextOf(folder_.ProgramDir() + kUpdateInfoFileName), "2009-03-04 18:00:00");
  // The status page, reading the same file, still shows the kept last update.
  UpdateStatusPage* status = OpenStatus();
  EXPECT_EQ(status->lastUpdateText(), "2009-03-04 18:00:00");
}

TEST_F(UpdatePagesTest, BrokenHistoryShowsTheErrorAndKeepsTheSchedule) {
  // A history file that LoadFromFile cannot read.
  folder_.Write(kUpdateInfoFileName, std::string("\x03\x00\x00\x00"
                                                 "abc\x01\x02",
                                                 9));
  Open();
  // Set after Open, so the status page built below reads them.
  session_->Options().UpdateOptions.SetUpdateFrequency(1);
  session_->Options().UpdateOptions.SetCheckUpdateOnProgStart(false);
  UpdateLogPage* log = OpenLog();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->logList()->topLevelItemCount(), 0);
  ASSERT_FALSE(questions_->asked.empty());
  // The log page shows no rows and reports the read error.
  EXPECT_EQ(questions_->asked.back().text, "Error read from stream");
  UpdateStatusPage* status = OpenStatus();
  EXPECT_EQ(questions_->asked.back().text, "Error read from stream");
  // Reading the same file, the status page leaves the last-update label empty but still shows the
  // stored schedule.
  EXPECT_EQ(status->lastUpdateText(), "");
  EXPECT_TRUE(Child<QRadioButton>("rdbEverydayUpdate")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>("cbCheckOnStart")->isChecked());
}

TEST_F(UpdatePagesTest, InformationPagesShowTheirTexts) {
  Open();
  window_->action("MenuHelpWhatRAZ")->trigger();
  auto* what = dynamic_cast<InfoPage*>(window_->existingPage(kNbiWhatRAZ));
  ASSERT_NE(what, nullptr);
  EXPECT_EQ(what->memo()->toPlainText().toStdString(), ivlcc::LID_WhatRAZDesc);
  EXPECT_TRUE(what->memo()->isReadOnly());
  // The texts are plain strings that the test changes. A blank about content makes the version
  // page show its design notice instead.
  ivlcc::LID_AboutContent = "  \r\n";  // blank: the design notice stays
  window_->action("MenuHelpVersionDesc")->trigger();
  auto* version = dynamic_cast<InfoPage*>(window_->existingPage(kNbiVersionDesc));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->memo()->toPlainText(), VersionDescPage::designNotice());
  // An empty text gives an empty memo.
  ivlcc::LID_AboutCorvaneDesc = "";
  window_->action("MenuHelpAbout")->trigger();
  auto* about = dynamic_cast<InfoPage*>(window_->existingPage(kNbiAboutCorvane));
  EXPECT_EQ(about->memo()->toPlainText(), "");
  ivlcc::LID_AboutCorvaneDesc = "Corvane makes it.";
  // Another page is shown first, so the About page is shown anew and reads the changed text.
  window_->action("MenuHelpWhatRAZ")->trigger();
  window_->action("MenuHelpAbout")->trigger();  // the text is read at every showing
  EXPECT_EQ(about->memo()->toPlainText(), "Corvane makes it.");
}

TEST_F(UpdatePagesTest, InformationPagesFillTheirPageWithTheMemo) {
  Open();
  for (const char* command : {"MenuHelpWhatRAZ", "MenuHelpVersionDesc", "MenuHelpAbout"}) {
    window_->action(command)->trigger();
    // Lets the layout place the memo before its geometry is read.
    QApplication::processEvents();
    auto* page = dynamic_cast<InfoPage*>(window_->currentPage());
    ASSERT_NE(page, nullptr) << command;
    const QRect memo = page->memo()->geometry();
    // The memo starts 8 pixels in from the left and reaches the page's other three edges.
    EXPECT_EQ(memo.left(), 8) << command;
    EXPECT_EQ(memo.top(), 0) << command;
    EXPECT_EQ(memo.right(), page->width() - 1) << command;
    EXPECT_EQ(memo.bottom(), page->height() - 1) << command;
    EXPECT_GE(page->width(), 605) << command;
    page->resize(page->width() + 40, page->height() + 30);  // a larger page: the memo grows with it
    QApplication::processEvents();
    // After the resize, the memo keeps the 8-pixel left margin and the full height.
    EXPECT_EQ(page->memo()->width(), page->width() - 8) << command;
    EXPECT_EQ(page->memo()->height(), page->height()) << command;
  }
}

}  // namespace
}  // namespace ivl
