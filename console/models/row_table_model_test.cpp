/*
 * Runs RowTableModel under a fatal QAbstractItemModelTester through filling, a header change from
 * three columns to two, and clear. It checks that a row shorter than the headers shows an empty
 * cell.
 */
#include "console/models/row_table_model.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

namespace ivl {
namespace {

TEST(RowTableModel, PassesTheModelTesterThroughResets) {
  RowTableModel model({"Time", "File", "Version"});
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setRows({{"2009-03-04 18:00:00", "a.dll", "1.0"}, {"2009-03-05 01:00:00", "b.dll"}});
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.columnCount(), 3);
  EXPECT_EQ(model.data(model.index(1, 1)).toString(), "b.dll");
  EXPECT_EQ(model.data(model.index(1, 2)).toString(), "");  // short row: empty cell
  EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), "Version");
  // Fewer headers means fewer columns; the rows keep their third cells, but those are no longer
  // shown.
  model.setHeaders({"A", "B"});
  EXPECT_EQ(model.columnCount(), 2);
  model.clear();
  EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
}  // namespace ivl
