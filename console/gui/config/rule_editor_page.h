// The rule editor: the sites, the eight rule types, and for the chosen type the rule list of the
// chosen site, edited in place. Every edit and command goes through RuleEditing: the lists show
// a RuleTableModel each, which turns cell edits into its calls; the page turns the buttons'
// clicks into its calls.
#pragma once

#include <QWidget>
#include <array>
#include <functional>

#include "console/app/config/rule_editing.h"
#include "console/gui/base/page.h"

class QAction;
class QModelIndex;
class QStackedWidget;
class QToolButton;
class QTreeView;
class QTreeWidget;

namespace ivl {
class RuleTableModel;
}

namespace ivl::gui {

class RuleEditorPage : public Page {
  Q_OBJECT

 public:
  static constexpr int kSiteIdRole = Qt::UserRole;

  // The page of the console's window: the session's objects.
  RuleEditorPage(PageHost& host, QWidget* parent);
  // The page on the given objects (tests, benchmarks).
  RuleEditorPage(PageHost& host, QWidget* parent, ConfigEnvironment environment);

  // Shown again: the site list is rebuilt and its first site chosen; edits stay in memory.
  void activatePage() override;

  // Read by the main window when the console closes.
  bool configModified() const { return editing_.Modified(); }
  // The main window's save on closing: no question first.
  void saveWithoutAsking();

  // The page base's questions of the main window.
  bool hasUnsavedChanges() const override { return configModified(); }
  void saveUnsavedChanges() override { saveWithoutAsking(); }
  int selectedRuleType() const override;
  // The window is hidden: an open in-place edit of the current list ends, discarded.
  void cancelInPlaceEdit() override;

  // The folder chooser (a folder dialog); tests put their own in.
  using FolderChooser = std::function<QString(QWidget* parent, const QString& start)>;
  void setFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }

  RuleEditing& editing() { return editing_; }
  QTreeWidget* siteTree() const { return sites_; }
  QTreeWidget* typeTree() const { return types_; }
  QStackedWidget* pages() const { return pages_; }
  QTreeView* ruleList(RuleType type) const { return lists_[static_cast<size_t>(type)]; }
  RuleTableModel* ruleModel(RuleType type) const { return models_[static_cast<size_t>(type)]; }
  QToolButton* newButton() const { return new_; }
  QToolButton* deleteButton() const { return delete_; }
  QToolButton* saveButton() const { return save_; }
  QToolButton* checkAllButton() const { return checkAll_; }
  QToolButton* uncheckAllButton() const { return uncheckAll_; }

  void insertRow(RuleType type);
  void deleteRow(RuleType type);
  void newClicked();
  void deleteClicked();
  void saveClicked();
  void checkAllClicked();
  void uncheckAllClicked();
  RuleType currentType() const;

 private:
  QTreeView* makeList(RuleType type, const char* name);
  void initSiteTree();
  // Each site's icon and state text (as on the site protection page).
  void refreshSiteStates();
  void siteSelectionChanged();
  void buildSecureParams();
  void fillList(RuleType type);
  void editFolder(const QModelIndex& index);
  bool hasSiteNode() const;
  bool save();

  RuleEditing editing_;
  FolderChooser chooseFolder_;
  QTreeWidget* sites_;
  QTreeWidget* types_;
  QStackedWidget* pages_;
  std::array<QTreeView*, kRuleListCount> lists_{};
  std::array<RuleTableModel*, kRuleListCount> models_{};
  QToolButton* new_;
  QToolButton* delete_;
  QToolButton* save_;
  QToolButton* checkAll_;
  QToolButton* uncheckAll_;
};

}  // namespace ivl::gui
