#include "console/gui/base/fixed_window.h"

#include <QWidget>

namespace ivl {

void SetFixedWindowSize(QWidget& window, QSize size) {
  window.setFixedSize(size);
  Qt::WindowFlags flags = window.windowFlags();
  // Only a customised frame shows exactly the buttons named; the default one has them all.
  if (!flags.testFlag(Qt::CustomizeWindowHint)) {
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
             Qt::WindowCloseButtonHint;
    if (window.windowType() == Qt::Window) flags |= Qt::WindowMinimizeButtonHint;
  }
  flags &= ~Qt::WindowMaximizeButtonHint;
  flags &= ~Qt::MSWindowsFixedSizeDialogHint;
  window.setWindowFlags(flags);
}

}  // namespace ivl
