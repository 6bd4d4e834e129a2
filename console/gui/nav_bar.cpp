/*
 * Builds a fixed-width side bar that stacks, for each entry of NavGroups, a header button and a
 * body widget in one vertical layout, with a trailing stretch that keeps them at the top. Each
 * body holds one flat button per NavItems entry of that group. Clicks are passed on as
 * groupClicked(index) and itemClicked(name). Showing and hiding bodies is left to callers through
 * collapseAll and expandGroup. Item buttons are found by a case-insensitive objectName match.
 * setCurrentItem marks one of them with both an icon and a "current" property that the item style
 * sheet reacts to.
 */
#include "console/gui/nav_bar.h"

#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "console/gui/base/qt_text.h"

namespace ivl {

namespace {

// The current-item mark: a small arrow.
QIcon MakeMark() {
  // 12 by 12 to match the icon size given to each item button, so the mark is drawn unscaled.
  QPixmap pixmap(12, 12);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0xE0, 0x70, 0x10));
  painter.setPen(Qt::NoPen);
  // A right-pointing triangle whose three corners lie inside the 12 by 12 pixmap.
  const QPointF arrow[3] = {{2, 1}, {11, 6}, {2, 11}};
  painter.drawPolygon(arrow, 3);
  return QIcon(pixmap);
}

const char* const kGroupStyle =
    "QPushButton { text-align: left; padding: 5px 8px; font-weight: bold; color: white;"
    " border: 1px solid #2b4f7e; border-radius: 3px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5b86c0, stop:1 #2f5a94); }"
    "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #6d98d2, "
    "stop:1 #3d68a2); }";
// The [current="true"] rule only takes effect after the property change is followed by an unpolish
// and polish, as setCurrentItem does.
const char* const kItemStyle =
    "QPushButton { text-align: left; padding: 3px 4px; border: none; color: #1d3557; background: "
    "transparent; }"
    "QPushButton:hover { color: #c05800; text-decoration: underline; }"
    "QPushButton[current=\"true\"] { color: #c05800; background: rgba(255, 255, 255, 140); "
    "border-radius: 3px; }";

}  // namespace

// One mark icon is built here and handed to whichever button is current.
NavBar::NavBar(QWidget* parent) : QWidget(parent), mark_(MakeMark()) {
  setObjectName("nbFunction");
  setFixedWidth(kWidth);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(0xE8, 0xEE, 0xF6));
  setPalette(palette);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(3);
  for (const NavGroupInfo& info : NavGroups()) {
    const int index = static_cast<int>(info.group);
    // groups_ is a fixed array indexed by the group's value, so every NavGroup value must stay
    // below kNavGroupCount. The same index is captured for groupClicked.
    Group& group = groups_[static_cast<size_t>(index)];
    group.header = new QPushButton(this);
    group.header->setObjectName(qs(info.name));
    group.header->setStyleSheet(kGroupStyle);
    group.header->setCursor(Qt::PointingHandCursor);
    connect(group.header, &QPushButton::clicked, this, [this, index] { emit groupClicked(index); });
    layout->addWidget(group.header);
    group.body = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(group.body);
    bodyLayout->setContentsMargins(6, 2, 2, 4);
    bodyLayout->setSpacing(1);
    // Items keep their NavItems order inside each body, and items_ ends up ordered group by group.
    for (const NavItemInfo& item : NavItems()) {
      if (item.group != info.group) continue;
      auto* button = new QPushButton(group.body);
      button->setObjectName(qs(item.name));
      button->setFlat(true);
      button->setStyleSheet(kItemStyle);
      button->setCursor(Qt::PointingHandCursor);
      button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      button->setIconSize(QSize(12, 12));
      button->setIcon(QIcon());
      const QString name = qs(item.name);
      // The name is captured as a QString copy, so the slot does not depend on item outliving the
      // loop.
      connect(button, &QPushButton::clicked, this, [this, name] { emit itemClicked(name); });
      bodyLayout->addWidget(button);
      items_.push_back(button);
    }
    layout->addWidget(group.body);
  }
  layout->addStretch(1);
  // Runs last because it finds item buttons through items_, which is only complete here.
  loadCaptions();
}

void NavBar::loadCaptions() {
  for (const NavGroupInfo& info : NavGroups())
    groups_[static_cast<size_t>(info.group)].header->setText(qs(*info.caption));
  for (const NavItemInfo& item : NavItems())
    if (QPushButton* button = itemButton(item.name)) button->setText(qs(*item.caption));
}

void NavBar::collapseAll() {
  for (Group& group : groups_) group.body->setVisible(false);
}

void NavBar::expandGroup(NavGroup group) {
  groups_[static_cast<size_t>(group)].body->setVisible(true);
}

bool NavBar::isExpanded(NavGroup group) const {
  // isHidden reads the body's own flag, so the answer holds even while the bar itself is not
  // shown.
  return !groups_[static_cast<size_t>(group)].body->isHidden();
}

void NavBar::setCurrentItem(std::string_view item) {
  // Every button is visited, which clears the previous mark. An empty or unknown name leaves none
  // marked and current_ empty. Two case-insensitive matches would both be marked, with current_
  // holding the last.
  current_.clear();
  for (QPushButton* button : items_) {
    const bool isCurrent =
        !item.empty() && button->objectName().compare(qs(item), Qt::CaseInsensitive) == 0;
    if (isCurrent) current_ = button->objectName();
    button->setIcon(isCurrent ? mark_ : QIcon());
    button->setProperty("current", isCurrent);
    // Forces the style sheet to re-evaluate the changed "current" property.
    button->style()->unpolish(button);
    button->style()->polish(button);
  }
}

bool NavBar::isMarked(std::string_view item) const {
  const QPushButton* button = itemButton(item);
  // Counts as marked only when the property and the icon agree.
  return button != nullptr && button->property("current").toBool() && !button->icon().isNull();
}

QPushButton* NavBar::groupButton(NavGroup group) const {
  return groups_[static_cast<size_t>(group)].header;
}

QPushButton* NavBar::itemButton(std::string_view item) const {
  // Linear scan that returns the first case-insensitive match.
  for (QPushButton* button : items_)
    if (button->objectName().compare(qs(item), Qt::CaseInsensitive) == 0) return button;
  return nullptr;
}

}  // namespace ivl
