// The rule editor: the sites, the eight rule types, and for the chosen type the rule list of the
// chosen site, edited in place. Every edit and command goes through RuleEditing; the page turns
// clicks into its calls and shows the rows it gives back.
#pragma once

#include <QWidget>
#include <array>
#include <functional>

#include "console/app/config/rule_editing.h"
#include "console/gui/base/page.h"

class QAction;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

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
  bool ConfigModified() const { return editing_.Modified(); }
  // The main window's save on closing: no question first.
  void SaveWithoutAsking();

  // The page base's questions of the main window.
  bool hasUnsavedChanges() const override { return ConfigModified(); }
  void saveUnsavedChanges() override { SaveWithoutAsking(); }
  int selectedRuleType() const override;
  // The window is hidden: an open in-place edit of the current list ends, discarded.
  void cancelInPlaceEdit() override;

  // The folder chooser (a folder dialog); tests put their own in.
  using FolderChooser = std::function<QString(QWidget* parent, const QString& start)>;
  void SetFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }

  RuleEditing& Editing() { return editing_; }
  QTreeWidget* SiteTree() const { return sites_; }
  QTreeWidget* TypeTree() const { return types_; }
  QStackedWidget* Pages() const { return pages_; }
  QTreeWidget* List(RuleType type) const { return lists_[static_cast<size_t>(type)]; }
  QToolButton* NewButton() const { return new_; }
  QToolButton* DeleteButton() const { return delete_; }
  QToolButton* SaveButton() const { return save_; }
  QToolButton* CheckAllButton() const { return checkAll_; }
  QToolButton* UncheckAllButton() const { return uncheckAll_; }

  void InsertRow(RuleType type);
  void DeleteRow(RuleType type);
  void NewClicked();
  void DeleteClicked();
  void SaveClicked();
  void CheckAllClicked();
  void UncheckAllClicked();
  RuleType CurrentType() const;

 private:
  QTreeWidget* MakeList(RuleType type, const char* name);
  void InitSiteTree();
  void SiteSelectionChanged();
  void BuildSecureParams();
  void FillList(RuleType type);
  QTreeWidgetItem* MakeItem(RuleType type, const RuleRow& row) const;
  void ListItemChanged(RuleType type, QTreeWidgetItem* item, int column);
  void EditFolder(QTreeWidgetItem* item);
  bool HasSiteNode() const;
  bool Save();

  RuleEditing editing_;
  FolderChooser chooseFolder_;
  QTreeWidget* sites_;
  QTreeWidget* types_;
  QStackedWidget* pages_;
  std::array<QTreeWidget*, kRuleListCount> lists_{};
  QToolButton* new_;
  QToolButton* delete_;
  QToolButton* save_;
  QToolButton* checkAll_;
  QToolButton* uncheckAll_;
  bool building_ = false;
};

}  // namespace ivl::gui
