// The log pages inside the console's main window: registered, made in the right order, and
// asked about unsaved deletions when the console closes.
#include <QTest>
#include <cstdlib>

#include <gtest/gtest.h>

#include "console/app/navigation.h"
#include "console/gui/log/log_chart_page.h"
#include "console/gui/log/log_list_page.h"
#include "console/gui/log/log_report_page.h"
#include "console/gui/testing/gui_test_support.h"

namespace ivl {
namespace {

class LogPagesWindowTest : public testing::ConsoleWindowFixture {
 protected:
  LogListPage* LogPage() { return dynamic_cast<LogListPage*>(window_->existingPage(kNbiLogList)); }
};

TEST_F(LogPagesWindowTest, TheReportMenuMakesTheLogPageFirstAndTheReportReadsItsRows) {
  folder_.Write("IVLTransDBFile.db",
                "web1 |<D>| 80 |<D>| 2009-03-05 14:07:09 |<D>| 10.1.2.3 |<D>| SQL injection |<D>| "
                "/a |<D>| C07\r\n"
                "web2 |<D>| 80 |<D>| 2009-03-05 14:07:10 |<D>| 10.1.2.4 |<D>| Keyword |<D>| /b "
                "|<D>| C04\r\n");
  MainWindow& window = Open();
  ASSERT_TRUE(window.runMenuCommand("miLogListClick"));
  LogListPage* log = LogPage();
  ASSERT_NE(log, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !log->loading(); }, 20000));
  EXPECT_EQ(log->log().Size(), 2u);

  ASSERT_TRUE(window.runMenuCommand("miLogPrintClick"));
  auto* report = dynamic_cast<LogReportPage*>(window.currentPage());
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->Filters->ServerCheckListBox->count(), 2);

  ASSERT_TRUE(window.runMenuCommand("miChartAnalysisClick"));
  auto* chart = dynamic_cast<LogChartPage*>(window.currentPage());
  ASSERT_NE(chart, nullptr);
  chart->GenBtn->click();
  EXPECT_EQ(chart->groups().size(), 2u);

  // For a person to look at (IVL_LOG_PAGES_PNG=<folder>): the pages in the window.
  if (const char* folder = std::getenv("IVL_LOG_PAGES_PNG")) {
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
  EXPECT_TRUE(log->hasUnsavedChanges());
}

}  // namespace
}  // namespace ivl
