/*
 * Sets up the protection page: a left list of sites without the request filter and a right list of
 * the sites to be protected, with buttons to move sites between them and to start, stop or restart
 * protection. Both lists are built from commands_.Sites(). The right list is filled once, in the
 * constructor, and refreshSiteData rebuilds the left one from whatever the right one does not
 * hold. refreshRegSiteDisplay paints each right-hand row's icon and state from commands_.States(),
 * on every change and whenever HostReportWatcher signals. Start, stop and restart each ask through
 * ConfirmDialog, set busy_ while they run and end in finishAction. finishAction restarts the web
 * host when needed, without blocking the window, and gathers every error into one message.
 */
#include "console/gui/config/site_protection_page.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <chrono>
#include <map>

#include "console/app/config/session_environment.h"
#include "console/gui/base/message_box.h"
#include "console/gui/config/config_pages.h"
#include "console/gui/config/confirm_dialog.h"
#include "console/gui/config/dialog_texts.h"
#include "console/gui/config/site_status_view.h"
#include "console/models/config/host_report_watcher.h"
#include "console/texts/lang_ivlcc.h"
#include "core/diag/debug_trace.h"

namespace ivl::gui {

namespace {

// Flat lists with several-row selection and clickable headers, which sortByHeader turns into
// sorting.
QTreeWidget* MakeTree(QWidget* parent, const char* name, int columns) {
  auto* tree = new QTreeWidget(parent);
  tree->setObjectName(QString::fromLatin1(name));
  tree->setColumnCount(columns);
  tree->setRootIsDecorated(false);
  tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree->header()->setSectionsClickable(true);
  tree->header()->setStretchLastSection(true);
  return tree;
}

QToolButton* MakeFlatButton(QWidget* parent, const char* name, QStyle::StandardPixmap icon) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoRaise(true);
  button->setIcon(parent->style()->standardIcon(icon));
  button->setIconSize(QSize(24, 24));
  return button;
}

// Rows show the site's comment text; the site id sits in column 0 under kSiteIdRole, and every
// command here works on that id.
std::string SiteIdOf(const QTreeWidgetItem* item) {
  return item->data(0, SiteProtectionPage::kSiteIdRole).toString().toStdString();
}

}  // namespace

SiteProtectionPage::SiteProtectionPage(PageHost& host, QWidget* parent)
    : SiteProtectionPage(host, parent, EnvironmentOf(host.session())) {}

// commands_ wraps the given environment together with the host; all reads of sites and states and
// all start, stop and remove calls go through it.
SiteProtectionPage::SiteProtectionPage(PageHost& host, QWidget* parent,
                                       ConfigEnvironment environment)
    : Page(host, parent),
      commands_(AskingBeforeReplace(std::move(environment), host)),
      notProtectedLabel_(new QLabel(this)),
      protectedLabel_(new QLabel(this)),
      notProtected_(MakeTree(this, "treeNotProtectSite", 1)),
      protected_(MakeTree(this, "treeRegSite", 3)),
      add_(new QPushButton(QStringLiteral("> >"), this)),
      remove_(new QPushButton(QStringLiteral("< <"), this)),
      start_(MakeFlatButton(this, "btnStart", QStyle::SP_MediaPlay)),
      stop_(MakeFlatButton(this, "btnStop", QStyle::SP_MediaStop)),
      restart_(MakeFlatButton(this, "btnRestart", QStyle::SP_BrowserReload)) {
  setObjectName(QStringLiteral("frmRegisterSite"));
  add_->setObjectName(QStringLiteral("btnAddProtectSite"));
  remove_->setObjectName(QStringLiteral("btnNotProtectSite"));
  notProtectedLabel_->setObjectName(QStringLiteral("lblNotProtectSiteList"));
  protectedLabel_->setObjectName(QStringLiteral("lblProtectSite"));

  // Texts.
  setWindowTitle(ToQt(ivlcc::LID_ProtectWeb));
  protected_->setHeaderLabels(
      {QString(), ToQt(ivlcc::LID_ProtectWeb), ToQt(ivlcc::LID_ProtectStatus)});
  protected_->setColumnWidth(kImageColumn, 25);
  protected_->setColumnWidth(kSiteColumn, 240);
  protected_->setColumnWidth(kStatusColumn, 60);
  // The site column takes what the page leaves, so the status stays in view.
  protected_->header()->setStretchLastSection(false);
  protected_->header()->setSectionResizeMode(kSiteColumn, QHeaderView::Stretch);
  protected_->header()->setSectionResizeMode(kStatusColumn, QHeaderView::ResizeToContents);
  protectedLabel_->setText(ToQt(ivlcc::LID_ProtectWebList));
  notProtectedLabel_->setText(ToQt(ivlcc::LID_NoProtectSiteList));
  notProtected_->setHeaderLabels({ToQt(ivlcc::LID_NoProtectSite)});
  notProtected_->setColumnWidth(0, 190);
  start_->setToolTip(ToQt(ivlcc::LID_StartProtect));
  stop_->setToolTip(ToQt(ivlcc::LID_StopProtect));
  restart_->setToolTip(ToQt(ivlcc::LID_RestartProtect));

  auto* left = new QVBoxLayout;
  left->addWidget(notProtectedLabel_);
  left->addWidget(notProtected_);
  auto* middle = new QVBoxLayout;
  middle->addStretch();
  middle->addWidget(add_);
  middle->addWidget(remove_);
  middle->addStretch();
  auto* actions = new QHBoxLayout;
  actions->addWidget(start_);
  actions->addWidget(stop_);
  actions->addWidget(restart_);
  actions->addStretch();
  auto* right = new QVBoxLayout;
  right->addWidget(protectedLabel_);
  right->addWidget(protected_);
  right->addLayout(actions);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(middle);
  layout->addLayout(right, 2);

  connect(add_, &QPushButton::clicked, this, &SiteProtectionPage::addProtectSites);
  connect(remove_, &QPushButton::clicked, this, &SiteProtectionPage::removeProtectSites);
  connect(start_, &QToolButton::clicked, this, &SiteProtectionPage::startProtection);
  connect(stop_, &QToolButton::clicked, this, [this] { stopSites(); });
  connect(restart_, &QToolButton::clicked, this, &SiteProtectionPage::restartProtection);
  connect(notProtected_->header(), &QHeaderView::sectionClicked, this,
          [this](int section) { sortByHeader(notProtected_, section); });
  connect(protected_->header(), &QHeaderView::sectionClicked, this,
          [this](int section) { sortByHeader(protected_, section); });
  // The web host or the metabase changed outside the console: the states are read again.
  connect(new HostReportWatcher(this), &HostReportWatcher::changed, this,
          &SiteProtectionPage::refreshRegSiteDisplay);

  // The protected list: every site that has the request filter now.
  for (const SiteListRow& site : commands_.Sites()) {
    // The right list has to be filled before refreshSiteData runs, because that call leaves out
    // every id already present on the right.
    if (!site.filterInstalled) continue;
    auto* item = new QTreeWidgetItem(protected_);
    item->setData(0, kSiteIdRole, QString::fromStdString(site.siteId));
    item->setText(kSiteColumn, ToQt(site.comment));
  }
  refreshSiteData();
  selectFirstSites();
  refreshRegSiteDisplay();
}

// The left list is cleared and rebuilt from all sites, skipping ids held on the right. Example:
// with sites a, b and c and b on the right, the left list shows a and c. The map is used only as a
// set of those ids.
void SiteProtectionPage::refreshSiteData() {
  DebugOut("RefreshSiteData");
  std::map<std::string, bool> chosen;
  for (int i = 0; i < protected_->topLevelItemCount(); ++i)
    chosen[SiteIdOf(protected_->topLevelItem(i))] = true;
  notProtected_->clear();
  for (const SiteListRow& site : commands_.Sites()) {
    if (chosen.count(site.siteId) != 0) continue;
    auto* item = new QTreeWidgetItem(notProtected_);
    item->setData(0, kSiteIdRole, QString::fromStdString(site.siteId));
    item->setText(0, ToQt(site.comment));
  }
}

void SiteProtectionPage::refreshRegSiteDisplay() {
  DebugOut("RefreshRegSiteDisplay");
  // Protected only when the running web host loaded the filter and the site's rules block, not
  // merely when the site's filter list names it.
  const std::map<std::string, SiteState> states = commands_.States();
  for (int i = 0; i < protected_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = protected_->topLevelItem(i);
    ShowSiteState(*item, states, SiteIdOf(item), kImageColumn, kStatusColumn);
  }
}

// In each non-empty list the selection is cleared and the first row becomes current and selected;
// an empty list is skipped.
void SiteProtectionPage::selectFirstSites() {
  for (QTreeWidget* tree : {notProtected_, protected_}) {
    if (tree->topLevelItemCount() == 0) continue;
    tree->clearSelection();
    tree->setCurrentItem(tree->topLevelItem(0));
    tree->topLevelItem(0)->setSelected(true);
  }
}

// Each list keeps one order per column, sized on first use to the column count and starting at
// Descending, so the first click on a column sorts it ascending and the next descending. Example:
// three clicks on column 1 give ascending, descending, ascending.
void SiteProtectionPage::sortByHeader(QTreeWidget* tree, int section) {
  std::vector<Qt::SortOrder>& orders = tree == protected_ ? protectedSort_ : notProtectedSort_;
  if (orders.size() != static_cast<size_t>(tree->columnCount()))
    orders.assign(static_cast<size_t>(tree->columnCount()), Qt::DescendingOrder);
  Qt::SortOrder& order = orders[static_cast<size_t>(section)];
  order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
  tree->header()->setSortIndicatorShown(true);
  tree->sortItems(section, order);
}

// With nothing current, the first row becomes current; an empty left list does nothing.
void SiteProtectionPage::addProtectSites() {
  if (notProtected_->currentItem() == nullptr) {
    if (notProtected_->topLevelItemCount() == 0) return;
    notProtected_->setCurrentItem(notProtected_->topLevelItem(0));
  }
  std::vector<QTreeWidgetItem*> selected;
  for (int i = 0; i < notProtected_->topLevelItemCount(); ++i)
    if (notProtected_->topLevelItem(i)->isSelected())
      selected.push_back(notProtected_->topLevelItem(i));
  // The selected rows are handled from the last one back, so they are appended to the right list
  // in reverse of their left-hand order.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    QTreeWidgetItem* source = *it;
    const SiteListRow site{SiteIdOf(source), source->text(0).toStdString(), false};
    const std::string refusal = commands_.CheckMovable(site);
    // A refused site gets its own message and stays on the left; the other selected sites are
    // still moved.
    if (!refusal.empty()) {
      showMessageBox(ToQt(refusal), mbOK);
      continue;
    }
    // Not protected until protection is started: no web-server call here.
    auto* item = new QTreeWidgetItem(protected_);
    item->setData(0, kSiteIdRole, QString::fromStdString(site.siteId));
    item->setText(kSiteColumn, ToQt(site.comment));
    item->setText(kStatusColumn, ToQt(ivlcc::LID_NoProtect));
    // Deleting the item takes it out of the left tree; the pointers collected above stay valid
    // because each row is deleted only once.
    delete source;
  }
  refreshSiteData();
  selectFirstSites();
  refreshRegSiteDisplay();
}

// Stopping comes before removing. When stopSites refuses, because the page is busy or the user
// declines, nothing is removed.
void SiteProtectionPage::removeProtectSites() {
  if (protected_->currentItem() == nullptr) {
    if (protected_->topLevelItemCount() == 0) return;
    protected_->setCurrentItem(protected_->topLevelItem(0));
  }
  if (!stopSites()) return;
  std::vector<QTreeWidgetItem*> selected;
  for (int i = 0; i < protected_->topLevelItemCount(); ++i)
    if (protected_->topLevelItem(i)->isSelected()) selected.push_back(protected_->topLevelItem(i));
  // Failures are gathered here and shown in one message only after the lists are rebuilt and
  // repainted.
  ActionOutcome outcome;
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    const ActionOutcome removed = commands_.RemoveFilter(SiteIdOf(*it));
    if (!removed.Ok()) {
      // A site the web server no longer has stays in the list.
      outcome.errors.insert(outcome.errors.end(), removed.errors.begin(), removed.errors.end());
      continue;
    }
    delete *it;
  }
  refreshSiteData();
  selectFirstSites();
  refreshRegSiteDisplay();
  if (!outcome.Ok()) showMessageBox(ToQt(outcome.Text()), mbOK);
}

// With more than one row selected, the ids of all selected rows are taken from the bottom row up.
// Otherwise only the current row's id is taken, and the result is empty when there is none.
std::vector<std::string> SiteProtectionPage::actionSites() const {
  std::vector<std::string> sites;
  if (protected_->selectedItems().size() > 1) {
    for (int i = protected_->topLevelItemCount() - 1; i >= 0; --i)
      if (protected_->topLevelItem(i)->isSelected())
        sites.push_back(SiteIdOf(protected_->topLevelItem(i)));
  } else if (protected_->currentItem() != nullptr) {
    sites.push_back(SiteIdOf(protected_->currentItem()));
  }
  return sites;
}

// Only an outcome of 1 counts as consent; any other outcome of the dialog refuses.
bool SiteProtectionPage::confirm(int mode) {
  ConfirmDialog dialog(static_cast<ConfirmDialog::Mode>(mode), this);
  dialog.execute();
  return dialog.outcome() == 1;
}

// The restart runs through a future while a local event loop keeps the window painting. The page
// is disabled and shows a wait cursor, and a 20 ms timer quits the loop once the future is ready.
// The loop is skipped when the result is already there. After the loop, get() returns the result
// without waiting.
ActionOutcome SiteProtectionPage::restartKeepingWindowAlive() {
  std::future<ActionOutcome> pending = commands_.RestartAsync();
  setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QEventLoop loop;
  QTimer poll;
  connect(&poll, &QTimer::timeout, &loop, [&] {
    if (pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready) loop.quit();
  });
  poll.start(20);
  if (pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready) loop.exec();
  QApplication::restoreOverrideCursor();
  setEnabled(true);
  return pending.get();
}

// Errors from the action, from the restart and from the sites that stay inactive after a restart
// all end up in one message. Inactive sites are checked only when the restart itself succeeded,
// and the display is repainted whether or not anything failed.
void SiteProtectionPage::finishAction(ActionOutcome outcome, bool restart,
                                      const std::vector<std::string>& shouldProtect) {
  if (restart) {
    const ActionOutcome restarted = restartKeepingWindowAlive();
    outcome.errors.insert(outcome.errors.end(), restarted.errors.begin(), restarted.errors.end());
    // What the restarted host really did with the sites that should now be protected.
    if (restarted.Ok()) {
      const std::vector<std::string> inactive = commands_.InactiveTexts(shouldProtect);
      outcome.errors.insert(outcome.errors.end(), inactive.begin(), inactive.end());
    }
  }
  refreshRegSiteDisplay();
  if (!outcome.Ok()) showMessageBox(ToQt(outcome.Text()), mbOK);
}

std::vector<std::string> SiteProtectionPage::protectedListSites() const {
  std::vector<std::string> sites;
  for (int i = 0; i < protected_->topLevelItemCount(); ++i)
    sites.push_back(SiteIdOf(protected_->topLevelItem(i)));
  return sites;
}

// A restart follows only when the start reports saved. saved is read before the outcome is moved,
// and the started sites are passed on as the ones that should now be protected.
void SiteProtectionPage::startProtection() {
  if (busy_ || protected_->currentItem() == nullptr) return;
  if (!confirm(ConfirmDialog::kStartProtect)) return;
  busy_ = true;
  const std::vector<std::string> sites = actionSites();
  ActionOutcome outcome = commands_.Start(sites);
  const bool saved = outcome.saved;
  finishAction(std::move(outcome), saved, sites);
  busy_ = false;
}

// Returns false when busy or when the user declines, and true when nothing is current, so a
// removal then goes ahead without a stop. After a stop it returns true even if errors were
// reported, because those are shown by finishAction.
bool SiteProtectionPage::stopSites() {
  if (busy_) return false;
  if (protected_->currentItem() == nullptr) return true;
  if (!confirm(ConfirmDialog::kStopProtect)) return false;
  busy_ = true;
  ActionOutcome outcome = commands_.Stop(actionSites());
  const bool saved = outcome.saved;
  finishAction(std::move(outcome), saved, {});
  busy_ = false;
  return true;
}

// Restarts with no start or stop, then checks every site in the right list as one that should be
// protected; busy_ keeps another action out until finishAction returns.
void SiteProtectionPage::restartProtection() {
  if (busy_ || !confirm(ConfirmDialog::kRestart)) return;
  busy_ = true;
  finishAction(ActionOutcome{}, true, protectedListSites());
  busy_ = false;
}

}  // namespace ivl::gui
