/*
 * Checks that filling drops the old node, gives column 0 the site id and image index under its
 * roles with an empty text, column 1 the comment, and leaves updates enabled.
 */
#include "console/gui/base/site_tree.h"

#include <QTreeWidget>

#include <gtest/gtest.h>

namespace ivl {
namespace {

TEST(FillSiteTree, OneNodePerSiteWithNameAndStatus) {
  QTreeWidget tree;
  tree.setColumnCount(3);
  new QTreeWidgetItem(&tree, QStringList{"old"});
  FillSiteTree(tree, {{"1", "Default Web Site", true}, {"2", "Shop", false}});
  ASSERT_EQ(tree.topLevelItemCount(), 2);
  EXPECT_EQ(tree.topLevelItem(0)->text(0), "");
  EXPECT_EQ(tree.topLevelItem(0)->text(1), "Default Web Site");
  EXPECT_EQ(tree.topLevelItem(0)->text(2), "");
  EXPECT_EQ(tree.topLevelItem(0)->data(0, kSiteIdRole).toString(), "1");
  EXPECT_EQ(tree.topLevelItem(0)->data(0, kSiteIdRole + 1).toInt(), 0);  // protected: image 0
  EXPECT_EQ(tree.topLevelItem(1)->data(0, kSiteIdRole + 1).toInt(), 1);
  EXPECT_EQ(tree.topLevelItem(1)->childCount(), 0);
  EXPECT_TRUE(tree.updatesEnabled());
}

// An empty list still removes the old node, here on a tree left at its default column count.
TEST(FillSiteTree, AnEmptyModelEmptiesTheTree) {
  QTreeWidget tree;
  new QTreeWidgetItem(&tree, QStringList{"old"});
  FillSiteTree(tree, {});
  EXPECT_EQ(tree.topLevelItemCount(), 0);
}

}  // namespace
}  // namespace ivl
