/*
 * Checks AttackLogModel and AttackLogLoader against a real log file in a test environment's "app"
 * folder. Each fixture test writes records as raw lines, builds a model over the file and fills
 * it, either with the document's own ReadFile or through the loader's worker thread. It then
 * checks cells, headers, sorting, deletion, saving and reloading. A QAbstractItemModelTester is
 * attached before the first load, so every later change must also keep Qt's model contract. The
 * last test checks wrappedTip alone, with no file.
 */
#include "console/models/log/attack_log_model.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "console/models/log/attack_log_loader.h"
#include "platform/services/service_test_env.h"
#include "service/drain_test_support.h"
#include "service/ironveil_agency.h"

namespace ivl {
namespace {

using testing::Record;
using testing::TFilterSide;
using testing::TServiceTestEnv;

// Built on the first call and kept for the whole process: models, signal spies and QTest waits
// need an application object. argc and argv are static because QCoreApplication keeps using them
// for as long as it lives.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "ivl_console_log_model_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// One record: site, port 80, time, address, type, detail and filter code, joined by " |<D>| " and
// ended by CRLF, which is the order the model's seven columns follow.
std::string Line(const std::string& site, const std::string& time, const std::string& ip) {
  return site + " |<D>| 80 |<D>| " + time + " |<D>| " + ip +
         " |<D>| SQL injection |<D>| /a?id=1 |<D>| C07\r\n";
}

class AttackLogModelTest : public ::testing::Test {
 protected:
  AttackLogModelTest() {
    // The application must exist and the folder must be there before WriteDb creates the file in
    // it.
    App();
    std::filesystem::create_directories(env_.Path("app"));
  }
  // The same folder is later given to the agency as AppDir, so the service and the model write the
  // same file.
  std::string DbFile() const { return env_.Path("app") + "/" + kAttackLogFileName; }
  void WriteDb(const std::string& bytes) const {
    // Binary mode, so the CRLF endings reach the file unchanged.
    std::ofstream(DbFile(), std::ios::binary) << bytes;
  }

  TServiceTestEnv env_;
};

TEST_F(AttackLogModelTest, PassesTheModelTesterThroughLoadSortDeleteSaveAndReload) {
  // Out of time order on purpose. web1's time has no clock part: the model shows it as "2009-03-04
  // 00:00:00", and the save writes it in that full form.
  WriteDb(Line("web2", "2009-03-05 14:07:09", "10.1.2.3") + Line("web1", "2009-03-04", "10.1.2.4") +
          Line("web3", "2009-03-06 00:00:00", "10.1.2.5"));
  AttackLogModel model(DbFile());
  // Fatal mode: any contract breach during the later loads, sorts and removals ends the test at
  // once.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setHeaders({"Site", "Time", "IP", "Type", "Message"});
  model.addLoad(model.document().ReadFile());
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.columnCount(), 7);
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Time");
  // Column 5 is the port, a hidden column, so it has no caption.
  EXPECT_EQ(model.headerData(5, Qt::Horizontal).toString(), "");
  EXPECT_EQ(model.data(model.index(1, 1)).toString(), "2009-03-04 00:00:00");
  EXPECT_EQ(model.data(model.index(0, 5)).toString(), "80");
  EXPECT_EQ(model.data(model.index(0, 6)).toString(), "C07");

  // A selected row stays selected on its record through a sort.
  QItemSelectionModel selection(&model);
  // Row 0 is web2 in file order. Sorted by time ascending, the rows become web1, web2, web3, so a
  // selection that follows its record must now be on row 1.
  selection.select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  model.sort(1, Qt::AscendingOrder);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "web1");
  ASSERT_EQ(selection.selectedRows().size(), 1);
  EXPECT_EQ(selection.selectedRows()[0].row(), 1);
  // Descending gives web3, web2, web1, so removeRecords({0}) below drops web3.
  model.sort(1, Qt::DescendingOrder);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "web3");

  model.removeRecords({0});
  EXPECT_TRUE(model.modified());
  EXPECT_EQ(model.rowCount(), 2);

  // The agency shares the model's folder and writes record 9 into the file while the model holds
  // an unsaved deletion. The save must keep that record and bring it into the table.
  TAgencyOptions options;
  options.AppDir = env_.Path("app") + "/";
  TFilterSide filter;
  filter.Append(Record(9));
  TIronveilAgency(options).SaveLogFromMemory();
  const TLogSave save = model.save();
  // The file now holds web2 and web1 in the sorted order, then the record the service appended,
  // which becomes row 2.
  EXPECT_EQ(save.AppendedRows, 1u);
  EXPECT_FALSE(model.modified());
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.data(model.index(2, 2)).toString(), "10.0.0.9");
  EXPECT_EQ(TServiceTestEnv::ReadFile(DbFile()),
            Line("web2", "2009-03-05 14:07:09", "10.1.2.3") +
                Line("web1", "2009-03-04 00:00:00", "10.1.2.4") + Record(9));

  // After removeAll, clear and a reload from the file, the three saved rows come back, yet the
  // test still expects modified() to be true.
  model.removeAll();
  EXPECT_EQ(model.rowCount(), 0);
  model.clear();
  model.addLoad(model.document().ReadFile());
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_TRUE(model.modified());
}

// A field of 8 MB: every cell shows its start only (the view lays out what data() gives), while
// sort, delete and save keep the whole field.
TEST_F(AttackLogModelTest, ALongFieldIsShownCutAndKeptWholeThroughSortDeleteAndSave) {
  // Its last character would be cut in two at the limit: the cut backs off before it.
  const std::string detail = std::string(AttackLogModel::kShownFieldBytes - 1, 'A') + "\xC3\xA9" +
                             std::string((8u << 20) - AttackLogModel::kShownFieldBytes, 'B');
  // The long record sits between two short ones, so it is row 1 in file order.
  const std::string longLine =
      "web2 |<D>| 80 |<D>| 2009-03-05 14:07:09 |<D>| 10.1.2.3 |<D>| "
      "Keyword |<D>| " +
      detail + " |<D>| C04\r\n";
  WriteDb(Line("web1", "2009-03-04 00:00:00", "10.1.2.4") + longLine +
          Line("web3", "2009-03-06 00:00:00", "10.1.2.5"));
  AttackLogModel model(DbFile());
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.addLoad(model.document().ReadFile());
  ASSERT_EQ(model.rowCount(), 3);
  // The stored field keeps its full 8 MB length; only the cell's text is cut.
  ASSERT_EQ(model.log().Field(1, LogField::Description).size(), detail.size());

  // That is 1023 'A's and an ellipsis: the two-byte character at bytes 1023 and 1024 is dropped
  // whole.
  const QString shown =
      std::string(AttackLogModel::kShownFieldBytes - 1, 'A').c_str() + QStringLiteral("\u2026");
  EXPECT_EQ(model.data(model.index(1, 4)).toString(), shown);
  // The tooltip says the same in lines that fit on a screen.
  const QString tip = model.data(model.index(1, 4), Qt::ToolTipRole).toString();
  // Removing the added breaks gives back the cut text, so the tooltip carries the shown text, not
  // the whole field. Each of its 1024 characters sits on lines of at most 100, which needs at
  // least 10 breaks.
  EXPECT_EQ(QString(tip).remove(QLatin1Char('\n')), shown);
  for (const QString& line : tip.split(QLatin1Char('\n')))
    EXPECT_LE(line.size(), AttackLogModel::kTipLineChars);
  EXPECT_GE(tip.count(QLatin1Char('\n')), 10);
  EXPECT_EQ(model.data(model.index(0, 4)).toString(), "/a?id=1") << "short fields stay whole";
  EXPECT_EQ(model.data(model.index(0, 4), Qt::ToolTipRole).toString(), "/a?id=1");

  // 'A' sorts after '/', so the long detail comes first in descending order. It is still shown cut
  // after the move.
  model.sort(4, Qt::DescendingOrder);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "web2");
  EXPECT_EQ(model.data(model.index(0, 4)).toString(), shown);
  // By time descending the rows are web3, web2, web1, so removeRecords({2}) drops web1, and the
  // save writes web3 and then the long line in full.
  model.sort(1, Qt::DescendingOrder);
  EXPECT_EQ(model.data(model.index(1, 0)).toString(), "web2");
  model.removeRecords({2});
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.data(model.index(1, 4)).toString(), shown);
  model.save();
  EXPECT_EQ(TServiceTestEnv::ReadFile(DbFile()),
            Line("web3", "2009-03-06 00:00:00", "10.1.2.5") + longLine);
}

TEST_F(AttackLogModelTest, LoaderReadsOnItsOwnThreadReportingProgress) {
  std::string bytes;
  // 200000 valid records spread over seven site names, then one line the parser must reject.
  for (int i = 0; i < 200000; ++i)
    bytes += Line("web" + std::to_string(i % 7), "2009-03-05 14:07:09", "10.1.2.3");
  bytes += "broken line\r\n";
  WriteDb(bytes);
  AttackLogModel model(DbFile());
  AttackLogLoader loader;
  // The spy counts every progress signal; the last one must report 100.
  QSignalSpy progress(&loader, &AttackLogLoader::progress);
  std::shared_ptr<TLogLoad> result;
  QObject::connect(&loader, &AttackLogLoader::finished,
                   [&](std::shared_ptr<TLogLoad> load) { result = load; });
  // start returns at once. qWaitFor runs the event loop so that the finished signal, sent from the
  // worker thread, reaches the lambda within 20 s.
  loader.start(model.document().File());
  EXPECT_TRUE(loader.running());
  EXPECT_TRUE(QTest::qWaitFor([&] { return result != nullptr; }, 20000));
  ASSERT_TRUE(result);
  EXPECT_FALSE(loader.running());
  EXPECT_EQ(result->Records.Size(), 200000u);
  ASSERT_TRUE(result->Stats.FirstRejectedLine);
  // The rejected line follows 200000 valid ones, and its expected number is 200000.
  EXPECT_EQ(*result->Stats.FirstRejectedLine, 200000u);
  ASSERT_GE(progress.size(), 2);
  EXPECT_EQ(progress.last().at(0).toInt(), 100);
  // The result is moved into the model, so the table takes over the 200000 records without copying
  // them.
  model.addLoad(std::move(*result));
  EXPECT_EQ(model.rowCount(), 200000);
}

TEST_F(AttackLogModelTest, ACancelledLoadEndsEarlyAndDestroyingALoaderStopsIt) {
  std::string bytes;
  // 300000 lines, so that the cancel right after start reaches the loader before it has read them
  // all.
  for (int i = 0; i < 300000; ++i) bytes += Line("web", "2009-03-05 14:07:09", "10.1.2.3");
  WriteDb(bytes);
  AttackLogModel model(DbFile());
  AttackLogLoader loader;
  std::shared_ptr<TLogLoad> result;
  QObject::connect(&loader, &AttackLogLoader::finished,
                   [&](std::shared_ptr<TLogLoad> load) { result = load; });
  loader.start(model.document().File());
  loader.cancel();
  EXPECT_TRUE(QTest::qWaitFor([&] { return result != nullptr; }, 20000));
  ASSERT_TRUE(result);
  // A cancelled load still sends finished. It reports Stopped and holds only the records read so
  // far.
  EXPECT_TRUE(result->Stats.Stopped);
  EXPECT_LT(result->Records.Size(), 300000u);

  auto second = std::make_unique<AttackLogLoader>();
  second->start(model.document().File());
  second.reset();  // joins; no signal reaches a dead loader
  // Delivers whatever was queued, so a signal still posted to the destroyed loader would surface
  // here.
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace ivl

namespace ivl {
namespace {

// A tooltip breaks after a blank where its line has one, else at the line's length; only line
// breaks are added.
TEST(AttackLogModelTip, LongTipsBreakAfterBlanksOrAtTheLineLength) {
  struct Case {
    QString text;
    int lines;
  };
  // 260 characters with a blank every few letters. If each line breaks after the last blank that
  // fits, the lines are 98, 98 and 64 characters long.
  const QString words = QStringLiteral("select * from users where ").repeated(10);
  for (const Case& c : {Case{QStringLiteral("short"), 1}, Case{QString(100, QLatin1Char('A')), 1},
                        Case{QString(101, QLatin1Char('A')), 2},
                        Case{QString(1024, QLatin1Char('B')), 11}, Case{words, 3}}) {
    const QString tip = AttackLogModel::wrappedTip(c.text);
    EXPECT_EQ(QString(tip).remove(QLatin1Char('\n')), c.text);
    const QStringList lines = tip.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), c.lines) << c.text.toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
      EXPECT_LE(lines[i].size(), AttackLogModel::kTipLineChars);
      // Only a text that has blanks must break after one, and never on its last line.
      if (c.text.contains(QLatin1Char(' ')) && i + 1 < lines.size()) {
        EXPECT_TRUE(lines[i].endsWith(QLatin1Char(' '))) << lines[i].toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace ivl
