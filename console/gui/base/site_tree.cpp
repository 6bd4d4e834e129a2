/*
 * Rebuilds a tree widget from a list of site rows, one top-level node per site, each with a drawn
 * dot showing whether the site has a filter.
 */
#include "console/gui/base/site_tree.h"

#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>

#include "console/gui/base/qt_text.h"

namespace ivl {

namespace {

// Image 0: protected (green), image 1: not protected (grey).
QIcon StatusIcon(bool protectedSite) {
  QPixmap pixmap(12, 12);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(protectedSite ? QColor(0x2e, 0x9e, 0x44) : QColor(0x9a, 0x9a, 0x9a));
  painter.drawEllipse(1, 1, 10, 10);
  return QIcon(pixmap);
}

}  // namespace

void FillSiteTree(QTreeWidget& tree, const std::vector<SiteRow>& sites) {
  // Painting stays off while the old nodes are cleared and the new ones added, so the tree
  // repaints once when it is turned back on.
  tree.setUpdatesEnabled(false);
  tree.clear();
  // The texts below fill three columns; a tree that already has more keeps its count.
  if (tree.columnCount() < 3) tree.setColumnCount(3);
  // Both icons are drawn once here and shared by every node.
  const QIcon protectedIcon = StatusIcon(true);
  const QIcon openIcon = StatusIcon(false);
  for (const SiteRow& site : sites) {
    auto* node = new QTreeWidgetItem(&tree);
    node->setData(0, kSiteIdRole, qs(site.siteId));
    node->setIcon(0, site.hasFilter ? protectedIcon : openIcon);
    node->setData(0, kSiteIdRole + 1, site.hasFilter ? 0 : 1);  // the image index
    node->setText(1, qs(site.comment));
    node->setText(2, QString());
  }
  tree.setUpdatesEnabled(true);
}

}  // namespace ivl
