// The site protection page: the sites that are not protected and the protected ones, moving
// sites between them, and starting, stopping and restarting protection. Every action goes
// through SiteProtection; the page turns clicks into its calls and shows what came back.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "console/app/config/site_protection.h"
#include "console/gui/base/page.h"

class QLabel;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ivl::gui {

class SiteProtectionPage : public Page {
  Q_OBJECT

 public:
  // Column of the protected list.
  enum Column : int { kImageColumn = 0, kSiteColumn = 1, kStatusColumn = 2 };
  // Item data: the site identifier.
  static constexpr int kSiteIdRole = Qt::UserRole;

  // The page of the console's window: the session's objects.
  SiteProtectionPage(PageHost& host, QWidget* parent);
  // The page on the given objects (tests, benchmarks).
  SiteProtectionPage(PageHost& host, QWidget* parent, ConfigEnvironment environment);

  // Shown again: the sites' states are read afresh (the web host may have restarted since).
  void activatePage() override { refreshRegSiteDisplay(); }

  QTreeWidget* unprotectedTree() const { return notProtected_; }
  QTreeWidget* protectedTree() const { return protected_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* removeButton() const { return remove_; }
  QToolButton* startButton() const { return start_; }
  QToolButton* stopButton() const { return stop_; }
  QToolButton* restartButton() const { return restart_; }

  // Button handlers, public so the main window's menu can reach them too.
  void addProtectSites();
  void removeProtectSites();
  void startProtection();
  // False only when the administrator cancelled.
  bool stopSites();
  void restartProtection();

 private:
  void refreshSiteData();
  void refreshRegSiteDisplay();
  void selectFirstSites();
  void sortByHeader(QTreeWidget* tree, int section);
  // The sites an action works on: every selected node from the last to the first when more
  // than one is selected, otherwise the current node.
  std::vector<std::string> actionSites() const;
  // The confirm dialog; true when confirmed.
  bool confirm(int mode);
  // The action's result, then the restart when "config.dat" was written, then which of
  // ShouldProtect the restarted web host did not protect, and why; errors are shown.
  void finishAction(ActionOutcome outcome, bool restart,
                    const std::vector<std::string>& shouldProtect);
  std::vector<std::string> protectedListSites() const;
  // Runs the restart on its own thread, the window responsive meanwhile.
  ActionOutcome restartKeepingWindowAlive();

  SiteProtection commands_;
  QLabel* notProtectedLabel_;
  QLabel* protectedLabel_;
  QTreeWidget* notProtected_;
  QTreeWidget* protected_;
  QPushButton* add_;
  QPushButton* remove_;
  QToolButton* start_;
  QToolButton* stop_;
  QToolButton* restart_;
  std::vector<Qt::SortOrder> notProtectedSort_;
  std::vector<Qt::SortOrder> protectedSort_;
  bool busy_ = false;
};

}  // namespace ivl::gui
