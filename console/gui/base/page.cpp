/*
 * Gives every page a fixed minimum size and a vertical gradient background, and passes session()
 * on to the host that owns the page.
 */
#include "console/gui/base/page.h"

#include <QLinearGradient>
#include <QPainter>

namespace ivl {

Page::Page(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setMinimumSize(kWidth, kHeight);
}

ConsoleSession& Page::session() const { return host_.session(); }

void Page::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // The gradient runs from y 0 to the current height, so it stretches with the page each time it
  // is painted.
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0.0, QColor(0xF4, 0xF7, 0xFB));
  gradient.setColorAt(1.0, QColor(0xDD, 0xE6, 0xF0));
  painter.fillRect(rect(), gradient);
  QWidget::paintEvent(event);
}

}  // namespace ivl
