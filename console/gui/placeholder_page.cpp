/*
 * Lays out the placeholder page as a vertical stack: a bold title four points larger than the
 * label's default font, a fixed translatable note, and a stretch that keeps both at the top.
 */
#include "console/gui/placeholder_page.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ivl {

PlaceholderPage::PlaceholderPage(PageHost& host, QWidget* parent, const QString& title)
    : Page(host, parent) {
  setObjectName("PlaceholderPage");
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(title, this);
  heading->setObjectName("lblTitle");
  QFont font = heading->font();
  font.setPointSize(font.pointSize() + 4);
  font.setBold(true);
  heading->setFont(font);
  auto* note = new QLabel(tr("This page is not available in this build."), this);
  note->setObjectName("lblNote");
  layout->addWidget(heading);
  layout->addWidget(note);
  layout->addStretch(1);
}

}  // namespace ivl
