/*
 * Draws the console's pictures in code with QPainter. One shield shape is scaled to whatever box
 * it is given, and it serves three pictures: the icon drawn at several sizes, the header band and
 * the splash picture. Each picture paints its own background and any text around the shield.
 */
#include "console/gui/artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace ivl {

namespace {

// Draws the outline in units of Box: the apex sits at the top centre, straight edges run to 18% of
// the height on each side, and two cubic curves meet at the bottom centre. The pen is w/16 wide
// but at least one pixel, so the 16-pixel icon (box 12.8 wide, 0.8 by the formula) still gets a
// 1-pixel rim.
void DrawShield(QPainter& painter, const QRectF& box) {
  QPainterPath path;
  const qreal w = box.width(), h = box.height(), x = box.left(), y = box.top();
  path.moveTo(x + w / 2, y);
  path.lineTo(x + w, y + h * 0.18);
  path.cubicTo(x + w, y + h * 0.62, x + w * 0.78, y + h * 0.86, x + w / 2, y + h);
  path.cubicTo(x + w * 0.22, y + h * 0.86, x, y + h * 0.62, x, y + h * 0.18);
  path.closeSubpath();
  QLinearGradient fill(box.topLeft(), box.bottomRight());
  fill.setColorAt(0, QColor(0x4f, 0x8a, 0xd8));
  fill.setColorAt(1, QColor(0x1b, 0x3d, 0x73));
  painter.setPen(QPen(QColor(0xf0, 0xf4, 0xfa), qMax<qreal>(1.0, w / 16)));
  painter.setBrush(fill);
  painter.drawPath(path);
  // The bar across the shield.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xf2, 0xa5, 0x3a));
  // The bar spans 28% to 72% of the width and 40% to 52% of the height; the pen is off, so it has
  // no rim.
  painter.drawRect(QRectF(x + w * 0.28, y + h * 0.40, w * 0.44, h * 0.12));
}

}  // namespace

QIcon ShieldIcon() {
  QIcon icon;
  // Each size is drawn on its own, so the icon offers a picture drawn at that size instead of a
  // scaled copy of one picture.
  for (int size : {16, 22, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    // The pixmap starts transparent, so only the shield shows in the corners of the icon.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The box is 80% of the size wide and 90% tall, offset by 10% and 5%, so it is centred; for 32
    // pixels it is (3.2, 1.6, 25.6, 28.8).
    DrawShield(painter, QRectF(size * 0.1, size * 0.05, size * 0.8, size * 0.9));
    // The painter is ended before the pixmap is added, so the icon takes the finished picture.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QPixmap HeaderPixmap(int width, int height) {
  // The pixmap is not cleared, because the gradient below fills its whole rectangle.
  QPixmap pixmap(width, height);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient band(0, 0, width, height);
  band.setColorAt(0, QColor(0x12, 0x2b, 0x52));
  band.setColorAt(0.6, QColor(0x24, 0x4f, 0x8c));
  band.setColorAt(1, QColor(0x3b, 0x74, 0xbd));
  painter.fillRect(pixmap.rect(), band);
  // The shield is 0.62 of the height wide and starts 18 pixels in, so its right edge is at 18 +
  // 0.62·height; the title starts 12 pixels past it, which gives 30 + 0.62·height.
  DrawShield(painter, QRectF(18, 10, height * 0.62, height - 20));
  QFont title("Sans Serif", 22, QFont::Bold);
  painter.setFont(title);
  painter.setPen(QColor(0xf4, 0xf7, 0xfb));
  painter.drawText(QRectF(30 + height * 0.62, 8, width, height * 0.55),
                   Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("Ironveil"));
  QFont subtitle("Sans Serif", 10);
  painter.setFont(subtitle);
  painter.setPen(QColor(0xc8, 0xd8, 0xef));
  painter.drawText(QRectF(32 + height * 0.62, height * 0.58, width, height * 0.4),
                   Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Web intrusion prevention"));
  return pixmap;
}

QPixmap SplashPixmap() {
  QPixmap pixmap(480, 300);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient back(0, 0, 0, pixmap.height());
  back.setColorAt(0, QColor(0x18, 0x36, 0x66));
  back.setColorAt(1, QColor(0x0b, 0x1a, 0x33));
  painter.fillRect(pixmap.rect(), back);
  DrawShield(painter, QRectF(36, 46, 110, 132));
  painter.setPen(QColor(0xf4, 0xf7, 0xfb));
  painter.setFont(QFont("Sans Serif", 30, QFont::Bold));
  painter.drawText(QRectF(170, 60, 300, 60), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Ironveil"));
  // The description and the notices are labels of the splash window.
  return pixmap;
}

}  // namespace ivl
