// The log pages inside the console's main window: registered, made in the right order, and
// asked about unsaved deletions when the console closes.
#include <QApplication>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "console/app/navigation.h"
#include "console/gui/log/log_chart_page.h"
#include "console/gui/log/log_list_page.h"
#include "console/gui/log/log_report_page.h"
#include "console/gui/testing/gui_test_support.h"
#include "console/texts/lang_ivlsm.h"

namespace ivl {
namespace {

// Fixture whose LogPage() only looks up the log list page and never creates it, so a null result
// proves that no menu or click has made the page yet.
class LogPagesWindowTest : public testing::ConsoleWindowFixture {
 protected:
  LogListPage* LogPage() { return dynamic_cast<LogListPage*>(window_->existingPage(kNbiLogList)); }
};

TEST_F(LogPagesWindowTest, TheReportMenuMakesTheLogPageFirstAndTheReportReadsItsRows) {
  // Two records from two different sites, with fields split by the delimiter and each line ending
  // in CR LF. The log should read two rows, and the report's site list should show two entries.
  folder_.Write("IVLTransDBFile.db",
                "web1 |<D>| 80 |<D>| 2009-03-05 14:07:09 |<D>| 10.1.2.3 |<D>| SQL injection |<D>| "
                "/a |<D>| C07\r\n"
                "web2 |<D>| 80 |<D>| 2009-03-05 14:07:10 |<D>| 10.1.2.4 |<D>| Keyword |<D>| /b "
                "|<D>| C04\r\n");
  MainWindow& window = Open();
  // runMenuCommand returns false only when the handler name is not a known menu command, so this
  // assertion catches a misspelled handler.
  ASSERT_TRUE(window.runMenuCommand("miLogListClick"));
  LogListPage* log = LogPage();
  ASSERT_NE(log, nullptr);
  // The log page reads its file while `loading()` is true; this waits up to 20 seconds for the
  // read to end before counting the rows.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !log->loading(); }, 20000));
  EXPECT_EQ(log->log().Size(), 2u);

  // The log page already holds its rows here, so the report copies both records on its first
  // showing and lists one server per site.
  ASSERT_TRUE(window.runMenuCommand("miLogPrintClick"));
  auto* report = dynamic_cast<LogReportPage*>(window.currentPage());
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->Filters->ServerCheckListBox->count(), 2);

  ASSERT_TRUE(window.runMenuCommand("miChartAnalysisClick"));
  auto* chart = dynamic_cast<LogChartPage*>(window.currentPage());
  ASSERT_NE(chart, nullptr);
  // Generating the chart over the two records is expected to give two groups.
  chart->GenBtn->click();
  EXPECT_EQ(chart->groups().size(), 2u);

  // For a person to look at (IVL_LOG_PAGES_PNG=<folder>): the pages in the window.
  if (const char* folder = std::getenv("IVL_LOG_PAGES_PNG")) {
    // Each wait of 100 ms lets the newly opened page paint before the window is grabbed into a
    // picture.
    QTest::qWait(100);
    window.grab().save(QString(folder) + "/window_chart.png");
    ASSERT_TRUE(window.runMenuCommand("miLogListClick"));
    QTest::qWait(100);
    window.grab().save(QString(folder) + "/window_log_list.png");
    ASSERT_TRUE(window.runMenuCommand("miLogPrintClick"));
    QTest::qWait(100);
    window.grab().save(QString(folder) + "/window_report.png");
  }

  // Rows deleted on the log page count as unsaved work of the console.
  log->model().removeAll();
  // The close path of the main window asks about the log page through this same check when the
  // rules page has nothing unsaved.
  EXPECT_TRUE(log->hasUnsavedChanges());
}

// 300 records of three sites, for pages opened from the menu before the log page was ever shown.
std::string ThreeHundredRecords() {
  // Record i takes site i % 3, so each site gets 100 records. The time is 10:(i/60):(i%60), so
  // every record has its own time. The address ends in i/250 and i%250, and the query carries i.
  // For example, i = 299 gives the third site at 10:04:59.
  const char* sites[] = {"web1", "web2", "web3"};
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    // 200 bytes hold the longest formatted record, whose widest numbers are three digits.
    char line[200];
    std::snprintf(line, sizeof line,
                  "%s |<D>| 80 |<D>| 2009-03-05 10:%02d:%02d |<D>| 10.0.%d.%d |<D>| Keyword |<D>| "
                  "/a?x=%d |<D>| C04\r\n",
                  sites[i % 3], i / 60, i % 60, i / 250, i % 250, i);
    bytes += line;
  }
  return bytes;
}

// In a fresh console the log page does not exist. The report's menu command must make it first, so
// the report opens while the log page is still reading its file.
TEST_F(LogPagesWindowTest, AReportOpenedFromTheMenuOfAFreshConsoleShowsTheWholeLog) {
  folder_.Write("IVLTransDBFile.db", ThreeHundredRecords());
  MainWindow& window = Open();
  ASSERT_EQ(LogPage(), nullptr);
  ASSERT_TRUE(window.runMenuCommand("miLogPrintClick"));
  auto* report = dynamic_cast<LogReportPage*>(window.currentPage());
  ASSERT_NE(report, nullptr);
  ASSERT_NE(LogPage(), nullptr);
  // The report was shown during the read, so its buttons stay disabled until loadFinished makes it
  // copy the rows again. processEvents delivers that pending signal before anything is checked.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !LogPage()->loading(); }, 20000));
  QApplication::processEvents();
  EXPECT_EQ(LogPage()->log().Size(), 300u);
  EXPECT_EQ(report->Filters->ServerCheckListBox->count(), 3);
  // Enabled buttons show that the report ran its second showing after the read, rather than
  // keeping the empty copy from its first.
  EXPECT_TRUE(report->PriviewBtn->isEnabled());
  EXPECT_TRUE(report->PrintBtn->isEnabled());
}

// The same fresh-console order as the report test, checked through the chart: the sites it lists
// and the groups it draws must cover all 300 records.
TEST_F(LogPagesWindowTest, AChartOpenedFromTheMenuOfAFreshConsoleDrawsTheWholeLog) {
  folder_.Write("IVLTransDBFile.db", ThreeHundredRecords());
  MainWindow& window = Open();
  ASSERT_EQ(LogPage(), nullptr);
  ASSERT_TRUE(window.runMenuCommand("miChartAnalysisClick"));
  auto* chart = dynamic_cast<LogChartPage*>(window.currentPage());
  ASSERT_NE(chart, nullptr);
  ASSERT_NE(LogPage(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !LogPage()->loading(); }, 20000));
  QApplication::processEvents();
  EXPECT_EQ(chart->Filters->ServerCheckListBox->count(), 3);
  ASSERT_TRUE(chart->GenBtn->isEnabled());
  chart->GenBtn->click();
  ASSERT_EQ(chart->groups().size(), 3u);
  size_t counted = 0;
  // The group counts adding up to 300 means no record was lost by a chart made before the log had
  // finished loading.
  for (const TGroupCount& group : chart->groups()) counted += group.Count;
  EXPECT_EQ(counted, 300u);
  // If the chart had read an empty log it would have asked the no-record question; none of the
  // recorded questions may carry that text.
  for (const auto& question : questions_->asked)
    EXPECT_NE(question.text.toStdString(), ivlsm::LID_chartFormNoRecordError);
}

}  // namespace
}  // namespace ivl
