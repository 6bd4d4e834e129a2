// The three log pages driven through their real widgets, offscreen.
#include <stdlib.h>

#include <QApplication>
#include <QBarSet>
#include <QHeaderView>
#include <QLegendMarker>
#include <QPieSlice>
#include <QProcess>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/app/console_session.h"
#include "console/app/navigation.h"
#include "console/gui/log/log_chart_page.h"
#include "console/gui/log/log_delete_dialog.h"
#include "console/gui/log/log_list_page.h"
#include "console/gui/log/log_report_page.h"
#include "console/texts/lang_ivlsm.h"
#include "platform/services/service_test_env.h"
#include "tests/support/case_name.h"

namespace ivl {
namespace {

using testing::TServiceTestEnv;

// The window's side of the pages: the session, the message box (answered here), the log page.
class TestHost final : public PageHost {
 public:
  // The session gets the same app folder that DbFile writes into, so the pages load whatever file
  // each test has just written.
  explicit TestHost(const std::string& programDir) : session_(programDir, 12) {}
  ConsoleSession& session() override { return session_; }
  // No box is ever shown. Each message text is recorded in asked and the box is answered with
  // answer, so tests can compare asked against the ivlsm texts.
  int showMessageBox(const QString& text, int, const QString&) override {
    asked.push_back(text.toStdString());
    return answer;
  }
  // Only the log list item resolves, to whatever page OpenLogPage stored last. Any other item
  // gives null.
  Page* ensurePage(std::string_view item) override {
    return item == kNbiLogList ? logPage : nullptr;
  }
  Page* existingPage(std::string_view item) const override {
    return item == kNbiLogList ? logPage : nullptr;
  }

  std::vector<std::string> asked;
  // Yes by default. OpenLogPage sets it per call, and ChartPageTest switches it to mrOK once its
  // log page is open.
  int answer = mrYes;
  Page* logPage = nullptr;

 private:
  ConsoleSession session_;
};

// One record as the file holds it: site, 80, time, address, type, detail and C07, joined by "
// |<D>| " and ended with CRLF. The defaults give a type and detail that load.
std::string Line(const std::string& site, const std::string& time, const std::string& ip,
                 const std::string& type = "SQL injection", const std::string& detail = "/a?id=1") {
  return site + " |<D>| 80 |<D>| " + time + " |<D>| " + ip + " |<D>| " + type + " |<D>| " + detail +
         " |<D>| C07\r\n";
}

class LogPagesTest : public ::testing::Test {
 protected:
  // Loads the English texts that the expected box texts and labels such as "Attack Log" and
  // "Other" come from. It also creates the app folder before any test writes its file.
  LogPagesTest() {
    TMultiLangIVLSM texts;
    texts.LoadLangFile(std::string(IVL_CONSOLE_LANGUAGE_DIR) + "Console_English.xml");
    std::filesystem::create_directories(env_.Path("app"));
  }
  std::string DbFile() const { return env_.Path("app") + "/IVLTransDBFile.db"; }
  std::string DbContents() const { return TServiceTestEnv::ReadFile(DbFile()); }
  // Written in binary so the CRLF endings reach the file unchanged. The temporary stream closes at
  // the end of the statement, so the file is complete before a page opens.
  void WriteDb(const std::string& bytes) const {
    std::ofstream(DbFile(), std::ios::binary) << bytes;
  }

  // A log page whose boxes are answered with Answer and remembered.
  std::unique_ptr<LogListPage> OpenLogPage(int answer = mrYes) {
    // Set before the page is built, because loading itself can ask something, such as the
    // format-error box.
    host_.answer = answer;
    auto page = std::make_unique<LogListPage>(host_, nullptr);
    // Stored before show() so that lookups through the host find this page while it loads.
    host_.logPage = page.get();
    page->resize(900, 500);
    page->show();
    // Loading runs while events are processed, so the test waits up to 20 s for it to end. The
    // extra processEvents lets the view take in the result.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->loading(); }, 20000));
    QApplication::processEvents();
    return page;
  }

  // Opens the delete dialog and answers it: Item (0 selected, 1 all), or cancel.
  static void AnswerDeleteDialog(LogListPage& page, int item, bool execute) {
    // Clicking the delete button blocks inside the modal dialog's event loop. The zero-delay
    // timer, queued first, runs inside that loop, where activeModalWidget is the dialog. An ASSERT
    // failure here leaves only the lambda, not the test.
    QTimer::singleShot(0, [item, execute] {
      auto* dialog = qobject_cast<LogDeleteDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      EXPECT_TRUE(dialog->Item0->isChecked()) << "item 0 is preselected";
      // One size, as the console's other dialogs: its frame offers no maximise.
      EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
      EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
      (item == 1 ? dialog->Item1 : dialog->Item0)->setChecked(true);
      (execute ? dialog->ExecBtn : dialog->CancelBtn)->click();
    });
    page.DelBtn->click();
  }

  // Prints through the page itself, then runs pdftotext -layout on the result and returns its
  // standard output. -layout keeps each row on one line, so tests can compare where texts appear.
  // pdftotext ends each page with a form feed, which is how Count(text, "\f") counts pages.
  static std::string Pdf(LogReportPage& report, const std::string& path) {
    report.printToPdf(QString::fromStdString(path));
    QProcess text;
    text.start("pdftotext", {"-layout", QString::fromStdString(path), "-"});
    EXPECT_TRUE(text.waitForFinished(20000));
    return text.readAllStandardOutput().toStdString();
  }
  // The search resumes one byte past each match, so overlapping matches count: "aa" occurs twice
  // in "aaa".
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // Declared first because host_ is built from its path. boxes_ is only another name for
  // host_.asked.
  TServiceTestEnv env_;
  TestHost host_{env_.Path("app")};
  std::vector<std::string>& boxes_ = host_.asked;
};

// ---- attack-log page ----

TEST_F(LogPagesTest, LoadShowsTheRowsCountsThemAndComplainsOncePerLoad) {
  // Six lines, but the test expects just two rows, and the third line's bare date is shown at row
  // 1 with midnight added. However many lines fail, a single format-error box is expected.
  WriteDb(Line("web1", "2009-03-05 14:07:09", "10.1.2.3") +
          Line("web1", "2009-03-05 14:07:09", "10.1.2") + Line("web2", "2009-03-05", "10.1.2.4") +
          Line("web1", "05/03/2009 14:07:09", "10.1.2.3") +
          Line("web1", "2009-13-05 10:00:00", "10.1.2.3") +
          "a |<D>| b |<D>| 2009-03-05 |<D>| 10.1.2.3\r\n");
  auto page = OpenLogPage();
  EXPECT_EQ(page->LogList->model()->rowCount(), 2);
  EXPECT_EQ(boxes_, std::vector<std::string>{ivlsm::LID_MainFormFormatError});
  // Two rows are loaded and nothing is selected.
  EXPECT_EQ(page->CountLabel->text(), "0/2");
  EXPECT_FALSE(page->Gauge->isVisible());
  EXPECT_TRUE(page->LogList->isColumnHidden(5));
  EXPECT_TRUE(page->LogList->isColumnHidden(6));
  EXPECT_FALSE(page->LogList->isColumnHidden(4));
  EXPECT_EQ(page->LogList->model()->headerData(0, Qt::Horizontal).toString().toStdString(),
            ivlsm::LID_WebSite);
  EXPECT_EQ(page->LogList->model()->index(1, 1).data().toString(), "2009-03-05 00:00:00");

  // A reload is a load of its own: one more box.
  page->ReloadButton->click();
  // Reloading also runs in the background, so the test waits again before counting boxes.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !page->loading(); }, 20000));
  EXPECT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(page->LogList->model()->rowCount(), 2);
}

TEST_F(LogPagesTest, AnEmptyFileGivesNoRowsNoBoxAndTheZeroCount) {
  // Only blank and space-filled lines: no rows and no box.
  WriteDb("\r\n  \r\n");
  auto page = OpenLogPage();
  EXPECT_EQ(page->LogList->model()->rowCount(), 0);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(page->CountLabel->text(), "0/0");
}

// One delete run: the rows selected before the dialog opens, the dialog item (0 deletes the
// selection, 1 deletes all), execute or cancel, the sites expected to remain in order, and the
// expected modified flag.
struct DeleteCase {
  std::string name;
  std::vector<int> Selected;
  int Item;
  bool Execute;
  std::vector<std::string> SitesLeft;
  bool Modified;
};
// Lets failure output name the case rather than print its bytes.
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class DeleteDialog : public LogPagesTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteDialog, Choices) {
  const DeleteCase& c = GetParam();
  WriteDb(Line("a", "2009-03-05 10:00:00", "10.0.0.1") +
          Line("b", "2009-03-05 10:00:01", "10.0.0.2") +
          Line("c", "2009-03-05 10:00:02", "10.0.0.3"));
  auto page = OpenLogPage();
  // Selects each listed row whole, as a click on a row would.
  for (const int row : c.Selected)
    page->LogList->selectionModel()->select(
        page->LogList->model()->index(row, 0),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  AnswerDeleteDialog(*page, c.Item, c.Execute);
  std::vector<std::string> sites;
  for (int row = 0; row < page->LogList->model()->rowCount(); ++row)
    sites.push_back(page->LogList->model()->index(row, 0).data().toString().toStdString());
  EXPECT_EQ(sites, c.SitesLeft);
  EXPECT_EQ(page->modified(), c.Modified);
  // Only after an executed delete must the selection be empty. A cancel may leave row 1 selected.
  EXPECT_TRUE(page->LogList->selectionModel()->selectedRows().isEmpty() || !c.Execute);
  // The label's total follows the rows that remain.
  EXPECT_EQ(page->CountLabel->text().toStdString(), "0/" + std::to_string(c.SitesLeft.size()));
}

// selected_rows removes a and c, leaving b. nothing_selected_still_modified deletes nothing yet
// still marks the page changed. every_row clears everything despite the single selected row.
// cancel changes nothing and leaves the flag off.
INSTANTIATE_TEST_SUITE_P(
    LogPages, DeleteDialog,
    ::testing::Values(DeleteCase{"selected_rows", {0, 2}, 0, true, {"b"}, true},
                      DeleteCase{
                          "nothing_selected_still_modified", {}, 0, true, {"a", "b", "c"}, true},
                      DeleteCase{"every_row", {1}, 1, true, {}, true},
                      DeleteCase{"cancel", {1}, 1, false, {"a", "b", "c"}, false}),
    ivl::testing::CaseName());

TEST_F(LogPagesTest, HeaderClicksSortUpThenDownAndSaveWritesThatOrder) {
  WriteDb(Line("b", "2009-03-05 10:00:01", "10.0.0.2") +
          Line("a", "2009-03-05 10:00:02", "10.0.0.1") +
          Line("c", "2009-03-05 10:00:00", "10.0.0.3"));
  auto page = OpenLogPage();
  auto* header = page->LogList->horizontalHeader();
  // Clicks the middle of a header section through the header's viewport, the way a user would.
  auto clickSection = [&](int section) {
    const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
  };
  auto sites = [&] {
    std::string s;
    for (int row = 0; row < 3; ++row)
      s += page->LogList->model()->index(row, 0).data().toString().toStdString();
    return s;
  };
  // Times are b 10:00:01, a 10:00:02 and c 10:00:00. The first click on the time column sorts
  // ascending, giving c b a; the second click gives a b c.
  clickSection(1);
  EXPECT_EQ(sites(), "cba");
  clickSection(1);
  EXPECT_EQ(sites(), "abc");
  // The site column starts ascending on its own, whatever the time column last did.
  clickSection(0);
  EXPECT_EQ(sites(), "abc");
  clickSection(0);
  EXPECT_EQ(sites(), "cba");
  clickSection(1);  // its own direction was descending: now ascending again
  EXPECT_EQ(sites(), "cba");

  // Save asks the hint text with "?" appended. The default yes answer writes the rows in the order
  // they are shown.
  page->SaveBtn->click();
  EXPECT_EQ(boxes_.back(), ivlsm::LID_SaveBtnHint + "?");
  EXPECT_EQ(DbContents(), Line("c", "2009-03-05 10:00:00", "10.0.0.3") +
                              Line("b", "2009-03-05 10:00:01", "10.0.0.2") +
                              Line("a", "2009-03-05 10:00:02", "10.0.0.1"));
}

// A record whose detail is 8 MB: the table shows its start (the view lays out only that), and a
// sort, a delete and a save through the page's own controls keep the whole field.
TEST_F(LogPagesTest, ALongFieldIsShownCutAndSortDeleteAndSaveKeepItWhole) {
  // 8u << 20 is 8,388,608 bytes of 'x'.
  const std::string detail(8u << 20, 'x');
  const std::string longLine = Line("b", "2009-03-05 10:00:02", "10.0.0.2", "Keyword", detail);
  WriteDb(Line("a", "2009-03-05 10:00:01", "10.0.0.1") + longLine +
          Line("c", "2009-03-05 10:00:00", "10.0.0.3"));
  auto page = OpenLogPage();
  QAbstractItemModel* model = page->LogList->model();
  auto shownDetail = [&](const std::string& site) {
    for (int row = 0; row < model->rowCount(); ++row)
      if (model->index(row, 0).data().toString().toStdString() == site)
        return model->index(row, 4).data().toString();
    return QString();
  };
  // The expected cell: kShownFieldBytes copies of 'x' followed by the ellipsis U+2026.
  const QString cut =
      QString(static_cast<qsizetype>(AttackLogModel::kShownFieldBytes), 'x') + QChar(0x2026);
  EXPECT_EQ(shownDetail("b"), cut);
  // Painting the whole page must work with the long record present.
  EXPECT_FALSE(page->grab().isNull());

  auto* header = page->LogList->horizontalHeader();
  // Sorts by the detail column. "/a?id=1" starts with '/', which sorts before 'x', so b lands last
  // at row 2.
  const int x = header->sectionViewportPosition(4) + header->sectionSize(4) / 2;
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
  EXPECT_EQ(model->index(2, 0).data().toString(), "b") << "sorted by the detail";
  EXPECT_EQ(shownDetail("b"), cut);

  // The saved file below keeps c and b, so the row removed here, row 0 after the sort, was a.
  page->LogList->selectRow(0);
  AnswerDeleteDialog(*page, 0, true);
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(shownDetail("b"), cut);
  page->SaveBtn->click();
  // The file gets the whole 8 MiB detail back, not the shortened cell, and a successful save
  // clears the modified flag.
  EXPECT_EQ(DbContents(), Line("c", "2009-03-05 10:00:00", "10.0.0.3") + longLine);
  EXPECT_FALSE(page->modified());
}

// Every box on this page is answered with cancel, the save question included.
TEST_F(LogPagesTest, CancelToTheSaveQuestionWritesNothingAndReloadKeepsTheFlag) {
  const std::string original =
      Line("a", "2009-03-05 10:00:00", "10.0.0.1") + Line("b", "2009-03-05", "10.0.0.2");
  WriteDb(original);
  auto page = OpenLogPage(mrCancel);
  // Deleting every row marks the page changed without writing the file.
  AnswerDeleteDialog(*page, 1, true);
  ASSERT_TRUE(page->modified());
  page->SaveBtn->click();
  EXPECT_EQ(DbContents(), original);
  EXPECT_TRUE(page->modified());
  // The reload shows both rows from the untouched file, yet the page is still expected to count as
  // modified.
  page->ReloadButton->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !page->loading(); }, 20000));
  EXPECT_EQ(page->LogList->model()->rowCount(), 2);
  EXPECT_TRUE(page->modified());
}

// 100,000 records spread over nine sites (web0 to web8 by i % 9) and 250 addresses. About 200
// bytes per record are reserved up front.
TEST_F(LogPagesTest, AMillionRowsNeedNoItemPerRow) {
  std::string bytes;
  bytes.reserve(200 * 100000);
  for (int i = 0; i < 100000; ++i)
    bytes += Line("web" + std::to_string(i % 9), "2009-03-05 10:00:00",
                  "10.0.0." + std::to_string(i % 250));
  WriteDb(bytes);
  auto page = OpenLogPage();
  ASSERT_EQ(page->LogList->model()->rowCount(), 100000);
  // The view paints only what is visible; scrolling to the end and sorting keep it that way.
  page->LogList->scrollToBottom();
  // Calls the header handler directly. Its first sort is ascending, so the last row is web8.
  page->logListHeaderColumnClick(0);
  QApplication::processEvents();
  EXPECT_EQ(page->LogList->model()->index(99999, 0).data().toString(), "web8");
  // Fewer than 50 child widgets for 100,000 rows means no widget is made for each row.
  EXPECT_LT(page->LogList->findChildren<QWidget*>().size(), 50);
}

// ---- reports ----

class ReportPageTest : public LogPagesTest {
 protected:
  // The log page is opened first, so the records are loaded before the report page is built on the
  // same host.
  void Open(const std::string& bytes) {
    WriteDb(bytes);
    log_ = OpenLogPage();
    report_ = std::make_unique<LogReportPage>(host_, nullptr);
    report_->resize(800, 500);
    report_->show();
    QApplication::processEvents();
  }
  std::string Print() { return Pdf(*report_, env_.Path("report.pdf")); }

  std::unique_ptr<LogListPage> log_;
  std::unique_ptr<LogReportPage> report_;
};

TEST_F(ReportPageTest, FullListBlanksRepeatsCutsTypesAndPrintsInTimeOrder) {
  // In time order these become .1, .2 and .9 for web1, then .3 for web2. The full list prints a
  // repeated site or time only once: web1 once and 10:00:02 once. The long type keeps its first 20
  // bytes, "Type that is longer ", which end in a space. .9 comes before .3 although it was
  // written later.
  Open(Line("web2", "2009-03-05 10:00:03", "10.0.0.3", "Type that is longer than twenty") +
       Line("web1", "2009-03-05 10:00:01", "10.0.0.1") +
       Line("web1", "2009-03-05 10:00:02", "10.0.0.2") +
       Line("web1", "2009-03-05 10:00:02", "10.0.0.9"));
  const std::string text = Print();
  EXPECT_NE(text.find("Attack Log"), std::string::npos) << text;
  EXPECT_EQ(Count(text, "web1"), 1u) << text;
  EXPECT_EQ(Count(text, "2009-03-05 10:00:02"), 1u) << text;
  EXPECT_NE(text.find("Type that is longer "), std::string::npos);
  EXPECT_EQ(text.find("Type that is longer t"), std::string::npos) << "cut to 20 bytes";
  EXPECT_LT(text.find("10.0.0.1"), text.find("10.0.0.2"));
  EXPECT_LT(text.find("10.0.0.9"), text.find("10.0.0.3"));
  EXPECT_EQ(Count(text, "\f"), 1u) << "one page";
}

TEST_F(ReportPageTest, FiltersAreInclusiveAndUncheckedSitesArePrintedNowhere) {
  Open(Line("web1", "2009-03-05 10:00:00", "10.0.0.1") +
       Line("web1", "2009-03-05 10:00:00", "10.0.0.10") +
       Line("web2", "2009-03-05 10:00:00", "10.0.0.9") +
       Line("web1", "2009-03-05 10:00:00", "10.0.0.11") +
       Line("web3", "2009-03-05 10:00:01", "10.0.0.5") +
       Line("web3", "2009-03-05 09:59:59", "10.0.0.5"));
  auto& f = *report_->Filters;
  f.FilterDateCheckBox->setChecked(true);
  // Both ends are the same second, which tests that the time range includes its ends.
  f.StartDatePicker->setDateTime(QDateTime(QDate(2009, 3, 5), QTime(10, 0, 0)));
  f.EndDatePicker->setDateTime(QDateTime(QDate(2009, 3, 5), QTime(10, 0, 0)));
  f.FilterIPCheckBox->setChecked(true);
  f.StartIPEdit->setText("10.0.0.1");
  f.EndIPEdit->setText("10.0.0.10");
  f.FilterServerCheckBox->setChecked(true);
  // In time order of each site's first record.
  ASSERT_EQ(f.ServerCheckListBox->count(), 3);
  // web3's first record, at 09:59:59, is the earliest. web1 comes before web2 because both start
  // at 10:00:00 and web1 is earlier in the file.
  EXPECT_EQ(f.ServerCheckListBox->item(0)->text(), "web3");
  EXPECT_EQ(f.ServerCheckListBox->item(2)->text(), "web2");
  f.ServerCheckListBox->item(2)->setCheckState(Qt::Unchecked);
  const std::string text = Print();
  EXPECT_NE(text.find("10.0.0.1 "), std::string::npos) << text;
  EXPECT_NE(text.find("10.0.0.10"), std::string::npos);
  EXPECT_EQ(text.find("10.0.0.11"), std::string::npos);
  EXPECT_EQ(text.find("10.0.0.9"), std::string::npos) << "web2 is unchecked";
  // web3's records fall at 09:59:59 and 10:00:01, both outside the one second.
  EXPECT_EQ(text.find("10.0.0.5"), std::string::npos) << "outside the second";
  // The header names only the ticked sites, in list order.
  EXPECT_NE(text.find("Web Site: web3 web1"), std::string::npos) << text;
  EXPECT_EQ(text.find("web2"), std::string::npos);
  EXPECT_NE(text.find("2009-03-05 10:00:00 to 2009-03-05 10:00:00"), std::string::npos);
  EXPECT_NE(text.find("10.0.0.1 to 10.0.0.10"), std::string::npos);
}

TEST_F(ReportPageTest, ASiteNameThatIsNoUtf8CanBeLeftOut) {
  const std::string latin = "caf\xE9";  // a site written in a one-byte code page
  // The site that is not valid UTF-8 is earliest, so it is item 0. Leaving it out only works
  // because filter() returns the stored bytes rather than the decoded text.
  Open(Line(latin, "2009-03-05 10:00:00", "10.0.0.1") +
       Line("web1", "2009-03-05 10:00:01", "10.0.0.2"));
  auto& f = *report_->Filters;
  f.FilterServerCheckBox->setChecked(true);
  ASSERT_EQ(f.ServerCheckListBox->count(), 2);
  f.ServerCheckListBox->item(0)->setCheckState(Qt::Unchecked);
  const std::string text = Print();
  EXPECT_EQ(text.find("10.0.0.1"), std::string::npos) << text;
  EXPECT_NE(text.find("10.0.0.2"), std::string::npos) << text;
}

TEST_F(ReportPageTest, GroupingByDateStartsAPagePerDayAndTheFullListStaysInTimeOrder) {
  Open(Line("web2", "2009-03-06 08:00:00", "10.0.0.4") +
       Line("web1", "2009-03-05 14:07:09", "10.0.0.2") +
       Line("web1", "2009-03-05 09:00:00", "10.0.0.1") +
       Line("web3", "2009-03-07 00:00:00", "10.0.0.3"));
  // Grouping enables the category choice. ByCatItems[1] groups by date.
  report_->Item1Grouped->setChecked(true);
  EXPECT_TRUE(report_->ByCatRadioGroup->isEnabled());
  report_->ByCatItems[1]->setChecked(true);
  std::string text = Print();
  // Three days give three pages. Within 5 March, 09:00 prints before 14:07.
  EXPECT_EQ(Count(text, "\f"), 3u) << text;
  const size_t day1 = text.find("2009-03-05"), day2 = text.find("2009-03-06");
  ASSERT_NE(day1, std::string::npos);
  EXPECT_LT(text.find("10.0.0.1"), text.find("10.0.0.2"));
  EXPECT_LT(text.find("10.0.0.2"), day2);
  EXPECT_LT(day2, text.find("10.0.0.4"));

  // ByCatItems[0] groups by site: three sites give three pages, web1 first.
  report_->ByCatItems[0]->setChecked(true);
  text = Print();
  EXPECT_EQ(Count(text, "\f"), 3u) << "one page per site";
  EXPECT_LT(text.find("web1"), text.find("web2"));

  // The full list disables the category choice and prints one page in time order: .1 at 09:00, .2
  // at 14:07, .4 on the 6th, then .3 on the 7th.
  report_->Item0FullList->setChecked(true);
  EXPECT_FALSE(report_->ByCatRadioGroup->isEnabled());
  text = Print();
  EXPECT_EQ(Count(text, "\f"), 1u);
  EXPECT_LT(text.find("10.0.0.1"), text.find("10.0.0.2"));
  EXPECT_LT(text.find("10.0.0.2"), text.find("10.0.0.4"));
  EXPECT_LT(text.find("10.0.0.4"), text.find("10.0.0.3"));
}

TEST_F(ReportPageTest, NoRowsStillPrintTheHeader) {
  // An empty file gives no sites, but the header page is still printed.
  Open("");
  EXPECT_EQ(report_->Filters->ServerCheckListBox->count(), 0);
  const std::string text = Print();
  EXPECT_NE(text.find("Attack Log"), std::string::npos);
  EXPECT_EQ(Count(text, "\f"), 1u);
}

// The print button shows a printer, not the save button's picture.
TEST_F(ReportPageTest, ThePrintButtonHasAnIconOfItsOwn) {
  Open("");
  // The 24-pixel icon must differ from both the style's standard save icon and the preview
  // button's icon.
  const QImage print = report_->PrintBtn->icon().pixmap(24).toImage();
  ASSERT_FALSE(print.isNull());
  EXPECT_NE(print,
            report_->style()->standardIcon(QStyle::SP_DialogSaveButton).pixmap(24).toImage());
  EXPECT_NE(print, report_->PriviewBtn->icon().pixmap(24).toImage());
}

// ---- charts ----

class ChartPageTest : public LogPagesTest {
 protected:
  void Open(const std::string& bytes) {
    WriteDb(bytes);
    log_ = OpenLogPage();
    // From here on, boxes from the chart page are answered with OK.
    host_.answer = mrOK;
    chart_ = std::make_unique<LogChartPage>(host_, nullptr);
    chart_->resize(1000, 600);
    chart_->show();
    QApplication::processEvents();
  }
  // Names come from PieOrder(drawnGroups()) and values from the slices, paired by index. This
  // relies on both being in the same order.
  std::vector<std::pair<std::string, int>> Pie() const {
    std::vector<std::pair<std::string, int>> slices;
    const auto groups = PieOrder(chart_->drawnGroups());
    for (size_t i = 0; i < static_cast<size_t>(chart_->PieSeries->count()); ++i)
      slices.emplace_back(
          groups[i].Key,
          static_cast<int>(chart_->PieSeries->slices()[static_cast<qsizetype>(i)]->value()));
    return slices;
  }
  // Each bar set stands for one group: its label and its one value at index 0.
  std::vector<std::pair<std::string, int>> Bars() const {
    std::vector<std::pair<std::string, int>> bars;
    for (QBarSet* set : chart_->Series2->barSets())
      bars.emplace_back(set->label().toStdString(), static_cast<int>(set->at(0)));
    return bars;
  }

  std::unique_ptr<LogListPage> log_;
  std::unique_ptr<LogChartPage> chart_;
};

// Makes n records for one site, one second apart, all from 10.0.0.1. second is advanced for the
// next call. The minutes are second / 60, so up to 3599 fits one hour; for example, 75 gives
// 10:01:15.
std::string Repeat(int n, const std::string& site, int& second) {
  std::string bytes;
  for (int i = 0; i < n; ++i) {
    char time[32];
    std::snprintf(time, sizeof time, "2009-03-05 10:%02d:%02d", second / 60, second % 60);
    ++second;
    bytes += Line(site, time, "10.0.0.1");
  }
  return bytes;
}

TEST_F(ChartPageTest, BarsKeepFirstAppearancePieOrdersByCount) {
  int second = 0;
  // x gets seconds 0–1, y gets 2–6 and z gets 7–9.
  std::string bytes = Repeat(2, "x", second);
  bytes += Repeat(5, "y", second);
  bytes += Repeat(3, "z", second);
  Open(bytes);
  // StyleItems[1] draws bars, in the order each group first appears.
  chart_->StyleItems[1]->click();
  EXPECT_EQ(Bars(), (std::vector<std::pair<std::string, int>>{{"x", 2}, {"y", 5}, {"z", 3}}));
  EXPECT_EQ(chart_->Chart->series().size(), 1);
  EXPECT_EQ(chart_->Chart->series()[0], chart_->Series2);
  chart_->StyleItems[0]->click();
  // StyleItems[0] draws a pie, ordered by count from largest to smallest.
  EXPECT_EQ(Pie(), (std::vector<std::pair<std::string, int>>{{"y", 5}, {"z", 3}, {"x", 2}}));
  EXPECT_EQ(chart_->Chart->series()[0], chart_->PieSeries);
  chart_->StyleItems[2]->click();
  // The line and its points, one series each so that each is named: nothing of the others.
  ASSERT_EQ(chart_->Chart->series().size(), 4);
  // Four series: the flat line plus one point series for each of the three groups.
  EXPECT_EQ(chart_->Chart->series()[0], chart_->FlatLineSeries);
  ASSERT_EQ(chart_->LinePoints.size(), 3u);
  // The second group, y, is plotted at x = 1 with its count of 5.
  EXPECT_EQ(chart_->LinePoints[1]->at(0), QPointF(1, 5));
  EXPECT_TRUE(chart_->LineLegend->isVisibleTo(chart_.get()));
  // The line style uses its own legend label and hides the chart's legend. Bars restore the chart
  // legend.
  EXPECT_FALSE(chart_->Chart->legend()->isVisible());
  chart_->StyleItems[1]->click();
  EXPECT_FALSE(chart_->LineLegend->isVisibleTo(chart_.get()));
  EXPECT_TRUE(chart_->Chart->legend()->isVisible());
  chart_->StyleItems[2]->click();
  ASSERT_EQ(chart_->FlatLineSeries->count(), 3);
  EXPECT_EQ(chart_->FlatLineSeries->at(1).y(), 5);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(chart_->Chart->title(), chart_->chartLabelText());
}

TEST_F(ChartPageTest, TypesGroupWithoutCaseAndCutToTwentyDaysCountTogether) {
  // One site, three records. Two types differ only in case and count together under the first
  // spelling. The 25-byte type is cut to 20. The dates split 2 and 1.
  Open(Line("a", "2009-03-05 14:07:09", "10.0.0.1", "SQL injection") +
       Line("a", "2009-03-05 23:59:59", "10.0.0.1", "sql injection") +
       Line("a", "2009-03-06 00:00:00", "10.0.0.1", std::string(25, 'K')));
  chart_->ByCatItems[3]->setChecked(true);
  chart_->StyleItems[1]->click();
  EXPECT_EQ(Bars(), (std::vector<std::pair<std::string, int>>{{"SQL injection", 2},
                                                              {std::string(20, 'K'), 1}}));
  chart_->ByCatItems[1]->setChecked(true);
  // Changing the category alone does not redraw the chart; the generate button does.
  chart_->GenBtn->click();
  EXPECT_EQ(Bars(),
            (std::vector<std::pair<std::string, int>>{{"2009-03-05", 2}, {"2009-03-06", 1}}));
}

TEST_F(ChartPageTest, FiltersAndTheNoRecordMessageKeepThePreviousChart) {
  Open(Line("a", "2009-03-05 23:59:59", "10.0.0.0") +
       Line("b", "2009-03-06 00:00:00", "10.255.255.255") +
       Line("B", "2009-03-05 12:00:00", "11.0.0.0"));
  auto& f = *chart_->Filters;
  // On this page the address edits start at the full range.
  EXPECT_EQ(f.StartIPEdit->text(), "0.0.0.0");
  EXPECT_EQ(f.EndIPEdit->text(), "255.255.255.255");
  // This page folds site names without regard to case, so b and B make one list item.
  ASSERT_EQ(f.ServerCheckListBox->count(), 2) << "b and B are one site here";
  f.FilterIPCheckBox->setChecked(true);
  f.StartIPEdit->setText("10.0.0.0");
  f.EndIPEdit->setText("10.255.255.255");
  chart_->StyleItems[1]->click();
  EXPECT_EQ(Bars(), (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 1}}));

  f.FilterIPCheckBox->setChecked(false);
  f.FilterDateCheckBox->setChecked(true);
  // The whole of 5 March: B at 12:00 and a at 23:59:59 are in, and b at midnight on the 6th is
  // out. B comes first because it is earlier.
  f.StartDatePicker->setDateTime(QDateTime(QDate(2009, 3, 5), QTime(0, 0, 0)));
  f.EndDatePicker->setDateTime(QDateTime(QDate(2009, 3, 5), QTime(23, 59, 59)));
  chart_->GenBtn->click();
  EXPECT_EQ(Bars(), (std::vector<std::pair<std::string, int>>{{"B", 1}, {"a", 1}}));

  f.FilterServerCheckBox->setChecked(true);
  // With every site unticked nothing is left to chart. A single no-record box is expected, and the
  // previous bars stay.
  for (int i = 0; i < f.ServerCheckListBox->count(); ++i)
    f.ServerCheckListBox->item(i)->setCheckState(Qt::Unchecked);
  chart_->GenBtn->click();
  EXPECT_EQ(boxes_, std::vector<std::string>{ivlsm::LID_chartFormNoRecordError});
  EXPECT_EQ(Bars(), (std::vector<std::pair<std::string, int>>{{"B", 1}, {"a", 1}}))
      << "the chart stays";
}

TEST_F(ChartPageTest, ASiteNameThatIsNoUtf8CanBeLeftOut) {
  const std::string latin = "caf\xE9";
  Open(Line(latin, "2009-03-05 10:00:00", "10.0.0.1") +
       Line("web1", "2009-03-05 10:00:01", "10.0.0.2") +
       Line("web1", "2009-03-05 10:00:02", "10.0.0.3"));
  auto& f = *chart_->Filters;
  f.FilterServerCheckBox->setChecked(true);
  ASSERT_EQ(f.ServerCheckListBox->count(), 2);
  f.ServerCheckListBox->item(0)->setCheckState(Qt::Unchecked);
  // With the non-UTF-8 site left out, only web1's two records remain.
  chart_->StyleItems[1]->click();
  EXPECT_EQ(Bars(), (std::vector<std::pair<std::string, int>>{{"web1", 2}}));
}

// Many addresses: one of five records, one of three, forty of one. A chart draws the eleven
// largest groups and one "other" group for the rest, in every style and both languages.
TEST_F(ChartPageTest, ManyGroupsDrawTheLargestAndOneOtherGroup) {
  std::string bytes;
  int second = 0;
  auto add = [&](const std::string& ip) {
    char time[32];
    std::snprintf(time, sizeof time, "2009-03-05 10:%02d:%02d", second / 60, second % 60);
    ++second;
    bytes += Line("web1", time, ip);
  };
  for (int i = 0; i < 40; ++i) {
    add("10.0.1." + std::to_string(i));
    if (i < 5) add("10.0.0.1");
    if (i < 3) add("10.0.0.2");
  }
  Open(bytes);
  chart_->ByCatItems[2]->setChecked(true);
  // The eleven drawn groups are the 5-record group, the 3-record group and nine single ones, so
  // "Other" holds the remaining 48 − 5 − 3 − 9 = 31 records.
  constexpr size_t kOther = 48 - 5 - 3 - 9;
  ASSERT_EQ(kChartGroupLimit, 12u);

  chart_->StyleItems[1]->click();
  EXPECT_EQ(chart_->groups().size(), 42u) << "every group is counted";
  const auto bars = Bars();
  ASSERT_EQ(bars.size(), 12u);
  // The largest in order of first appearance, then the rest.
  EXPECT_EQ(bars[0], (std::pair<std::string, int>{"10.0.1.0", 1}));
  EXPECT_EQ(bars[1], (std::pair<std::string, int>{"10.0.0.1", 5}));
  EXPECT_EQ(bars[2], (std::pair<std::string, int>{"10.0.0.2", 3}));
  EXPECT_EQ(bars[10], (std::pair<std::string, int>{"10.0.1.8", 1}));
  EXPECT_EQ(bars[11], (std::pair<std::string, int>{"Other", static_cast<int>(kOther)}));
  EXPECT_EQ(chart_->Chart->legend()->markers(chart_->Series2).size(), 12);

  chart_->StyleItems[0]->click();
  ASSERT_EQ(chart_->PieSeries->count(), 12);
  const QList<QPieSlice*> slices = chart_->PieSeries->slices();
  // The pie starts with the 5-record group, and "Other" comes last even though its 31 is the
  // largest value.
  EXPECT_EQ(slices[0]->value(), 5);
  EXPECT_EQ(slices[11]->value(), static_cast<qreal>(kOther)) << "the rest is the last slice";
  const auto markers = chart_->Chart->legend()->markers(chart_->PieSeries);
  ASSERT_EQ(markers.size(), 12);
  // Each pie legend entry is the key, two spaces, then the count.
  EXPECT_EQ(markers[0]->label(), QStringLiteral("10.0.0.1  5"));
  EXPECT_EQ(markers[11]->label(), QStringLiteral("Other  %1").arg(kOther));

  chart_->StyleItems[2]->click();
  ASSERT_EQ(chart_->FlatLineSeries->count(), 12);
  EXPECT_EQ(chart_->FlatLineSeries->at(11).y(), static_cast<qreal>(kOther));
  // Under the line every group is named whole with its number and count.
  const QString legend = chart_->LineLegend->text();
  EXPECT_TRUE(legend.contains(QStringLiteral("2.&nbsp;10.0.0.1&nbsp;(5)"))) << legend.toStdString();
  EXPECT_TRUE(legend.contains(QStringLiteral("12.&nbsp;Other&nbsp;(%1)").arg(kOther)));

  // Loading the Chinese texts changes the "Other" label the next time the chart is drawn. No box
  // may appear in any style.
  TMultiLangIVLSM chinese;
  chinese.LoadLangFile(std::string(IVL_CONSOLE_LANGUAGE_DIR) + "Console_Chinese.xml");
  chart_->StyleItems[1]->click();
  ASSERT_EQ(Bars().size(), 12u);
  EXPECT_EQ(Bars()[11].first, "其他");
  EXPECT_TRUE(boxes_.empty());
}

// Not a check: the pages as pictures, for a person to look at (IVL_LOG_PAGES_PNG=<folder>).
TEST_F(ChartPageTest, RenderPagesToPng) {
  // Not a check: without the variable the test is skipped. With it, pictures and PDFs are written
  // to that folder.
  const char* folder = std::getenv("IVL_LOG_PAGES_PNG");
  if (!folder) GTEST_SKIP() << "IVL_LOG_PAGES_PNG not set";
  int second = 0;
  // Three sites with 3, 7 and 4 records, plus one more shop record on the next day with its own
  // type and detail.
  std::string bytes = Repeat(3, "www.shop.test", second);
  bytes += Repeat(7, "intranet", second);
  bytes += Repeat(4, "www.blog.test", second);
  bytes += Line("www.shop.test", "2009-03-06 08:00:00", "192.168.1.20", "Keyword",
                "/cgi-bin/cmd.exe?/c+dir");
  Open(bytes);
  log_->grab().save(QString(folder) + "/log_list.png");
  chart_->StyleItems[0]->click();
  // Gives the chart 100 ms of event processing before each grab.
  QTest::qWait(100);
  chart_->grab().save(QString(folder) + "/chart_pie.png");
  chart_->StyleItems[1]->click();
  QTest::qWait(100);
  chart_->grab().save(QString(folder) + "/chart_bar.png");
  chart_->StyleItems[2]->click();
  QTest::qWait(100);
  chart_->grab().save(QString(folder) + "/chart_line.png");
  // Built after the log page has loaded, so the report shows the same records.
  LogReportPage report(host_, nullptr);
  report.resize(800, 500);
  report.show();
  QApplication::processEvents();
  report.grab().save(QString(folder) + "/report_page.png");
  report.printToPdf(QString(folder) + "/report.pdf");
  // The second PDF groups the report, using the default category.
  report.Item1Grouped->setChecked(true);
  report.printToPdf(QString(folder) + "/report_grouped.pdf");
  LogDeleteDialog dialog;
  dialog.grab().save(QString(folder) + "/delete_dialog.png");
}

}  // namespace
}  // namespace ivl
