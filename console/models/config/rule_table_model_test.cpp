/*
 * Tests RuleTableModel over a RuleEditing with site "1" of ConfigFixture selected. One test runs
 * Qt's model tester through edits, insertions, removals and resets. Parameterized tests store each
 * kind of editable cell back through its command, and the last test checks that flags, check
 * states and limits reach the site record.
 */
#include "console/models/config/rule_table_model.h"

#include <QAbstractItemModelTester>
#include <ostream>

#include <gtest/gtest.h>

#include "console/app/config/config_test_fixture.h"
#include "tests/support/case_name.h"

namespace ivl {
namespace {

class RuleTableModelTest : public ConfigFixture {
 protected:
  // Each test gets a fresh RuleEditing, so Modified starts false.
  void SetUp() override {
    ConfigFixture::SetUp();
    editing_ = std::make_unique<RuleEditing>(Environment());
    editing_->SelectSite({"1", "localhost", false});
  }
  // The record the commands write to, read back to check what was stored.
  TSiteSecure& Site() { return *config_.FindSiteName("1"); }
  std::unique_ptr<RuleEditing> editing_;
};

TEST_F(RuleTableModelTest, PassesTheModelTesterThroughEditsInsertsAndResets) {
  RuleTableModel model(*editing_, RuleType::kKeyword,
                       {"Keyword", "URL", "Query String", "Headers", "Post Data"});
  // In fatal mode, any broken model rule, such as a row count that disagrees with the insert
  // signals, ends the test at once.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const int rows = model.rowCount();
  ASSERT_GT(rows, 0);
  EXPECT_EQ(model.columnCount(), 5);
  // The default EditRole on column 1 sets the URL flag, which then shows as "No".
  EXPECT_TRUE(model.setData(model.index(0, 1), false));
  EXPECT_EQ(model.data(model.index(0, 1)).toString(), QStringLiteral("No"));
  EXPECT_EQ(model.data(model.index(0, 1), Qt::EditRole).toBool(), false);
  // The command adds the row first and the model is told afterwards, the order the model expects.
  const int added = editing_->Add(RuleType::kKeyword, "zebra");
  model.rowAdded(added);
  EXPECT_EQ(model.rowCount(), rows + 1);
  EXPECT_EQ(model.data(model.index(added, 0)).toString(), QStringLiteral("zebra"));
  model.removeEntry(added);
  EXPECT_EQ(model.rowCount(), rows);
  // Changed behind the model's back, so its rows are stale until reload.
  editing_->UncheckAll(RuleType::kKeyword);
  model.reload();
  EXPECT_EQ(model.data(model.index(0, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

// Each kind of cell goes to its command, and storing the value a cell already shows still marks
// the editor modified.
struct CellCase {
  // Shown in failure output through PrintTo and in the test name through CaseName.
  const char* name;
  RuleType type;
  int row;
  int column;
  int role;
};

// Names the case and its cell in gtest failure messages.
void PrintTo(const CellCase& c, std::ostream* os) {
  *os << c.name << " (row " << c.row << ", column " << c.column << ")";
}

class RuleTableModelCellTest : public RuleTableModelTest,
                               public ::testing::WithParamInterface<CellCase> {};

TEST_P(RuleTableModelCellTest, StoringTheShownValueMarksTheEditorModified) {
  const CellCase& c = GetParam();
  RuleTableModel model(*editing_, c.type, {"a", "b", "c", "d", "e"});
  ASSERT_FALSE(editing_->Modified());
  const QModelIndex index = model.index(c.row, c.column);
  // The value is read and then stored back in the same role, so the value itself does not change.
  const QVariant shown = model.data(index, c.role);
  ASSERT_TRUE(shown.isValid());
  // A check-box cell must be user-checkable; every other cell must be editable.
  EXPECT_TRUE(model.flags(index) &
              (c.role == Qt::CheckStateRole ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable));
  EXPECT_TRUE(model.setData(index, shown, c.role));
  EXPECT_EQ(model.data(index, c.role), shown);
  EXPECT_TRUE(editing_->Modified());
}

// One case per kind of cell: two pattern-list flags, a pattern, a buffer-overflow limit and a
// check box.
INSTANTIATE_TEST_SUITE_P(
    Cells, RuleTableModelCellTest,
    ::testing::Values(
        CellCase{"SqlInjectionHeadersFlag", RuleType::kSqlInjection, 2, 3, Qt::EditRole},
        CellCase{"KeywordUrlFlag", RuleType::kKeyword, 0, 1, Qt::EditRole},
        CellCase{"SqlInjectionPattern", RuleType::kSqlInjection, 0, 0, Qt::EditRole},
        CellCase{"BufferOverflowPostLimit", RuleType::kBufferOverflow, 2, 1, Qt::EditRole},
        CellCase{"HttpMethodEnabled", RuleType::kHttpMethod, 0, 0, Qt::CheckStateRole}),
    ivl::testing::CaseName());

TEST_F(RuleTableModelTest, FlagsAndLimitsReachTheSiteRecord) {
  RuleTableModel sql(*editing_, RuleType::kSqlInjection, {"a", "b", "c", "d", "e"});
  // Row 2, column 3 is flags[2], which the site record holds as Headers.
  EXPECT_TRUE(sql.setData(sql.index(2, 3), true));
  EXPECT_TRUE(Site().SqlinjectionFilters.Get(2)->Headers);
  // Qt::Unchecked in CheckStateRole clears the record's Enabled.
  EXPECT_TRUE(sql.setData(sql.index(3, 0), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_FALSE(Site().SqlinjectionFilters.Get(3)->Enabled);
  RuleTableModel limits(*editing_, RuleType::kBufferOverflow, {"a", "b"});
  // Display row 2 shows the Post record; a limit past 65535 is kept at it.
  EXPECT_TRUE(limits.setData(limits.index(2, 1), 70000));
  EXPECT_EQ(Site().BufferOverflows.Post.MaxSize, 65535);
  EXPECT_EQ(limits.data(limits.index(2, 1)).toString(), QStringLiteral("65535"));
  // 2^32 would narrow to 0 as an int32, but it is clamped first and stays 65535.
  EXPECT_TRUE(limits.setData(limits.index(2, 1), qlonglong{1} << 32));
  EXPECT_EQ(Site().BufferOverflows.Post.MaxSize, 65535);
  // Columns that are not edited in place refuse.
  RuleTableModel methods(*editing_, RuleType::kHttpMethod, {"a"});
  // An HTTP-method list is neither a pattern list nor a limit list, so column 0 is only checkable
  // and an EditRole store returns false.
  EXPECT_FALSE(methods.flags(methods.index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_FALSE(methods.setData(methods.index(0, 0), QStringLiteral("X")));
}

}  // namespace
}  // namespace ivl
