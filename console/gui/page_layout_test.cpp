// The console at its one window size: lists show every column, fixed windows offer no maximise
// button, the help viewer opens wholly on the screen.
#include <QHeaderView>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "console/app/navigation.h"
#include "console/gui/base/message_box.h"
#include "console/gui/help_viewer.h"
#include "console/gui/log/log_list_page.h"
#include "console/gui/testing/gui_test_support.h"

namespace ivl {
namespace {

// The fixture provides folder_ and Open(), which each test uses to prepare files and open the main
// window.
class PageLayoutTest : public testing::ConsoleWindowFixture {};

TEST_F(PageLayoutTest, TheLogListLeavesTheMessageColumnRoomInView) {
  // A single log record whose message field is long, so the message column has real text to lay
  // out.
  folder_.Write("IVLTransDBFile.db",
                "web1 |<D>| 80 |<D>| 2009-03-05 14:07:09 |<D>| 10.1.2.3 |<D>| SQL injection |<D>| "
                "a message long enough to need the room /a?id=1 union select |<D>| C07\r\n");
  MainWindow& window = Open();
  ASSERT_TRUE(window.runMenuCommand("miLogListClick"));
  auto* log = dynamic_cast<LogListPage*>(window.currentPage());
  ASSERT_NE(log, nullptr);
  // The list loads in the background, so the test waits up to 20 seconds for loading to finish.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !log->loading(); }, 20000));
  QTableView* list = log->LogList;
  const int left = list->columnViewportPosition(4);
  EXPECT_GE(left, 0);
  // At least 150 pixels must remain between the left edge of column 4 and the right edge of the
  // viewport.
  EXPECT_GE(list->viewport()->width() - left, 150) << "the message starts at " << left;
  // The time and the address are not cut.
  const QFontMetrics metrics = list->fontMetrics();
  EXPECT_GE(list->columnWidth(1), metrics.horizontalAdvance("2009-03-05 14:07:09"));
  // The widest dotted IPv4 address text, so any address fits.
  EXPECT_GE(list->columnWidth(2), metrics.horizontalAdvance("255.255.255.255"));
}

TEST_F(PageLayoutTest, ThePatternListsShowEverySwitchColumn) {
  MainWindow& window = Open();
  ASSERT_TRUE(window.runMenuCommand("miProtectedParameterClick"));
  // A short wait so the page builds its trees.
  QTest::qWait(50);
  for (const char* name : {"SQLTree", "KWTree"}) {
    auto* list = window.findChild<QTreeView*>(name);
    ASSERT_NE(list, nullptr) << name;
    list->setVisible(true);
    // One tree may start hidden; it is shown and given SQLTree's size so both trees are measured
    // at the same geometry.
    list->resize(window.findChild<QTreeView*>("SQLTree")->size());
    QHeaderView* header = list->header();
    // The right edge of column 4 must lie within the viewport, so no switch column is scrolled
    // off.
    const int last = header->sectionViewportPosition(4) + header->sectionSize(4);
    EXPECT_LE(last, list->viewport()->width()) << name;
    for (int column = 1; column <= 4; ++column) {
      const QString caption = list->model()->headerData(column, Qt::Horizontal).toString();
      EXPECT_GE(header->sectionSize(column), header->fontMetrics().horizontalAdvance(caption))
          << name << " " << caption.toStdString();
    }
  }
}

TEST_F(PageLayoutTest, FixedSizeWindowsOfferNoMaximiseButton) {
  MainWindow& window = Open();
  MessageBoxDialog box;
  for (QWidget* fixed : {static_cast<QWidget*>(&window), static_cast<QWidget*>(&box)}) {
    // A fixed-size window has equal minimum and maximum sizes.
    EXPECT_EQ(fixed->minimumSize(), fixed->maximumSize()) << fixed->objectName().toStdString();
    // CustomizeWindowHint is needed for the explicit title-bar button hints to be honoured.
    EXPECT_TRUE(fixed->windowFlags().testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(fixed->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(fixed->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  }
  // The console hides into the tray by minimising: that button stays.
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(box.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
}

TEST_F(PageLayoutTest, TheHelpViewerOpensOverTheWindowAndWhollyOnTheScreen) {
  folder_.Write("Help/index.html", "<html><body>help</body></html>");
  MainWindow& window = Open();
  const QRect area = window.screen()->availableGeometry();
  // The window in a corner: a viewer centred on it would cross the screen's edge.
  window.move(area.topLeft() + QPoint(area.width() / 2, area.height() / 2));
  QTest::qWait(20);
  window.action("MenuHelpHelp")->trigger();
  HelpViewer* viewer = window.helpViewer();
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
  // The frame geometry is checked, so the title bar and borders must also be on the screen.
  EXPECT_TRUE(area.contains(viewer->frameGeometry()))
      << "viewer at " << viewer->x() << "," << viewer->y() << " size " << viewer->width() << "x"
      << viewer->height();
  // Moved by the user, it stays where it was put.
  const QPoint moved = viewer->pos() - QPoint(5, 5);
  viewer->move(moved);
  // A second trigger must not re-centre a viewer that is already open.
  window.action("MenuHelpHelp")->trigger();
  EXPECT_EQ(viewer->pos(), moved);
}

}  // namespace
}  // namespace ivl
