#include "console/gui/help_viewer.h"

#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <algorithm>

#include "console/gui/artwork.h"

namespace ivl {

HelpViewer::HelpViewer(QWidget* parent)
    : QWidget(parent, Qt::Window), browser_(new QTextBrowser(this)) {
  setObjectName("HelpViewer");
  setWindowTitle(QString::fromLatin1(kTitle));
  setWindowIcon(ShieldIcon());
  browser_->setObjectName("HelpBrowser");
  // Links inside the Help folder open here; web and mail addresses in the desktop's programs.
  browser_->setOpenExternalLinks(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(kPreferredSize);
}

void HelpViewer::placeOnScreen() {
  const QWidget* anchor = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
  const QScreen* where = anchor != nullptr ? anchor->screen() : screen();
  if (where == nullptr) return;
  const QRect area = where->availableGeometry();
  // Left to itself a window manager may put the viewer partly past the screen's edge; room is
  // kept for the frame it adds, which is not known before the window is shown.
  const QSize frame(16, 48);
  resize(kPreferredSize.boundedTo(area.size() - frame));
  QRect wanted(QPoint(), size() + frame);
  wanted.moveCenter(anchor != nullptr ? anchor->frameGeometry().center() : area.center());
  wanted.moveRight(std::min(wanted.right(), area.right()));
  wanted.moveBottom(std::min(wanted.bottom(), area.bottom()));
  wanted.moveLeft(std::max(wanted.left(), area.left()));
  wanted.moveTop(std::max(wanted.top(), area.top()));
  move(wanted.topLeft());
  placed_ = true;
}

void HelpViewer::open(const QUrl& page) {
  browser_->setSource(page);
  if (!placed_) placeOnScreen();
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
  activateWindow();
}

QUrl HelpViewer::source() const { return browser_->source(); }

}  // namespace ivl
