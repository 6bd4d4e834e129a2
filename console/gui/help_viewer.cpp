#include "console/gui/help_viewer.h"

#include <QTextBrowser>
#include <QVBoxLayout>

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
  resize(760, 560);
}

void HelpViewer::open(const QUrl& page) {
  browser_->setSource(page);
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
