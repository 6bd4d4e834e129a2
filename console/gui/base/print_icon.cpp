#include "console/gui/base/print_icon.h"

#include <QPainter>
#include <QPixmap>

namespace ivl {

namespace {

QPixmap DrawnPrinter(int side) {
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(side / 32.0, side / 32.0);
  const QColor outline(60, 60, 70);
  painter.setPen(QPen(outline, 1.5));
  // The sheet going in at the top.
  painter.setBrush(Qt::white);
  painter.drawRect(QRectF(9, 3, 14, 10));
  // The body.
  painter.setBrush(QColor(150, 160, 175));
  painter.drawRoundedRect(QRectF(3, 11, 26, 12), 2, 2);
  // The printed sheet coming out, with its lines.
  painter.setBrush(Qt::white);
  painter.drawRect(QRectF(8, 19, 16, 10));
  painter.setPen(QPen(outline, 1));
  for (int y : {22, 25}) painter.drawLine(QLineF(11, y, 21, y));
  // The power light.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(60, 180, 75));
  painter.drawEllipse(QRectF(24, 14, 3, 3));
  return pixmap;
}

}  // namespace

QIcon PrintIcon() {
  QIcon drawn;
  for (int side : {16, 24, 32, 48}) drawn.addPixmap(DrawnPrinter(side));
  return QIcon::fromTheme(QStringLiteral("document-print"), drawn);
}

}  // namespace ivl
