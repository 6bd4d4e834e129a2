// The navigation side bar: four group headers, each with its items below; one group expanded at a
// time, the current item marked.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>
#include <array>
#include <string_view>
#include <vector>

#include "console/app/navigation.h"

class QPushButton;
class QAbstractButton;

namespace ivl {

class NavBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 174;

  explicit NavBar(QWidget* parent = nullptr);

  // Group and item captions from the console texts (no hot-key marks).
  void loadCaptions();
  void collapseAll();
  void expandGroup(NavGroup group);
  bool isExpanded(NavGroup group) const;
  int activeGroup() const { return activeGroup_; }
  void setActiveGroup(int group) { activeGroup_ = group; }

  // Marks Item as the current one (and unmarks the previous one); "" marks none.
  void setCurrentItem(std::string_view item);
  QString currentItem() const { return current_; }
  // True when the item carries the current-item mark.
  bool isMarked(std::string_view item) const;

  QPushButton* groupButton(NavGroup group) const;
  QPushButton* itemButton(std::string_view item) const;

 signals:
  void groupClicked(int group);
  void itemClicked(const QString& item);

 private:
  struct Group {
    QPushButton* header = nullptr;
    QWidget* body = nullptr;
  };
  std::array<Group, kNavGroupCount> groups_{};
  std::vector<QPushButton*> items_;
  QIcon mark_;
  QString current_;
  int activeGroup_ = 0;
};

}  // namespace ivl
