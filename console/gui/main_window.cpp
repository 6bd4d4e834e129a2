/*
 * Builds the console's main window: a header picture, the nav bar and a stack of pages, plus the
 * menus and the tray. Pages are made on demand: createPage looks up the nav item, builds the page
 * through the registry's factory or as a placeholder, and stores it under an upper-cased key.
 * navBarItemClick activates an existing page or creates a new one and makes it current. Menu
 * actions go through runMenuCommand, which selects the command's group, makes the log list first
 * when the command needs it, and opens the item. initialize must follow construction. Closing only
 * hides the window until closeClick allows the exit.
 */
#include "console/gui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "base/ansi_text.h"
#include "console/app/alert_message.h"
#include "console/app/console_session.h"
#include "console/gui/alert_channel.h"
#include "console/gui/alert_popup.h"
#include "console/gui/artwork.h"
#include "console/gui/base/fixed_window.h"
#include "console/gui/base/qt_text.h"
#include "console/gui/help_viewer.h"
#include "console/gui/nav_bar.h"
#include "console/gui/page_registry.h"
#include "console/gui/placeholder_page.h"
#include "console/gui/update_status_page.h"
#include "console/texts/lang_ivlcc.h"
#include "console/texts/lang_ivlsm.h"
#include "core/diag/debug_trace.h"
#include "core/util/product_version.h"

namespace ivl {

namespace {

// Pixel height of the header, used both for the label's fixed height and for the pixmap drawn for
// it.
constexpr int kHeaderHeight = 82;
// Delay of the single-shot timer that reselects the active group after a group click.
constexpr int kGroupSwitchMs = 200;

// Page keys are upper-cased, so nav item names match whatever their letter case.
std::string Key(std::string_view item) { return AnsiUpperCase(item); }

}  // namespace

MainWindow::MainWindow(ConsoleSession& session, Options options, QWidget* parent)
    : QMainWindow(parent),
      session_(session),
      asker_(options.asker ? std::move(options.asker) : MakeDefaultAsker()),
      openUrl_(options.openUrl ? std::move(options.openUrl)
                               : std::function<bool(const QUrl&)>([](const QUrl& url) {
                                   return QDesktopServices::openUrl(url);
                                 })),
      trayAvailable_(options.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable())),
      alertChannelName_(std::move(options.alertChannelName)) {
  setObjectName("frmMain");
  setWindowIcon(ShieldIcon());
  SetFixedWindowSize(*this, QSize(kWidth, kHeight));
  // The built-in pages are registered first; options.extraPages may then register more before any
  // page can be made.
  RegisterPages(registry_);
  if (options.extraPages) options.extraPages(registry_);

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = new QLabel(central);
  header_->setObjectName("imgHeader");
  header_->setFixedHeight(kHeaderHeight);
  header_->setPixmap(HeaderPixmap(kWidth, kHeaderHeight));
  column->addWidget(header_);
  auto* body = new QWidget(central);
  body->setObjectName("imgBackground");
  body->setAutoFillBackground(true);
  QPalette palette = body->palette();
  palette.setColor(QPalette::Window, QColor(0xE8, 0xEE, 0xF6));
  body->setPalette(palette);
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 10, 8, 8);
  row->setSpacing(2);
  navBar_ = new NavBar(body);
  row->addWidget(navBar_, 0);
  pageList_ = new QStackedWidget(body);
  pageList_->setObjectName("jvPageList");
  pageList_->setMinimumSize(Page::kWidth, Page::kHeight);
  row->addWidget(pageList_, 1);
  column->addWidget(body, 1);
  setCentralWidget(central);

  connect(navBar_, &NavBar::groupClicked, this, [this](int group) { groupClick(group); });
  connect(navBar_, &NavBar::itemClicked, this,
          [this](const QString& item) { navBarItemClick(ss(item)); });
  // A single-shot timer that reselects the nav bar's active group after a group click, with the
  // delay above.
  groupSwitchTimer_ = new QTimer(this);
  groupSwitchTimer_->setObjectName("tmrFunctionGroupSwitch");
  groupSwitchTimer_->setSingleShot(true);
  groupSwitchTimer_->setInterval(kGroupSwitchMs);
  connect(groupSwitchTimer_, &QTimer::timeout, this,
          [this] { selectGroup(static_cast<NavGroup>(navBar_->activeGroup())); });

  buildMenus();
  buildTray();
  // Every group starts collapsed; initialize later expands the configuration group.
  navBar_->collapseAll();
}

// The channel (a member) goes before the window's children; its workers only post to it.
MainWindow::~MainWindow() = default;

// Each startup step is traced, then run. An exception's message is kept in startupErrors_ and
// shown in a message box, and the next steps still run.
void MainWindow::runStep(const char* trace, const std::function<void()>& step) {
  DebugOut(trace);
  try {
    step();
  } catch (const std::exception& e) {
    const QString text = qs(e.what());
    startupErrors_ << text;
    showMessageBox(text, mbOK);
  }
}

// The order matters. The captions are loaded after the languages so they use the loaded texts. The
// version menu item and the log menu, hidden by buildMenus, are shown here. Selecting the
// configuration group last opens its first page.
void MainWindow::initialize() {
  setWindowTitle(QApplication::applicationDisplayName() + " Ver:" +
                 qs(GetProductVersionString(ss(QCoreApplication::applicationFilePath()))));
  popups_ = new AlertPopups(this);
  alertChannel_ = std::make_unique<AlertChannel>();
  connect(alertChannel_.get(), &AlertChannel::attackAlert, this, &MainWindow::showAlert);
  connect(alertChannel_.get(), &AlertChannel::lastUpdate, this, &MainWindow::showLastUpdate);
  runStep("TPipeServer.Create", [this] { alertChannel_->start(alertChannelName_); });
  runStep("LoadLanguages", [this] { session_.LoadLanguages(); });
  loadCaptions();
  runStep("CreateIISObjct", [this] { session_.CreateWebServers(); });
  if (QAction* a = action("MenuHelpVersionDesc")) a->setVisible(true);
  if (QMenu* m = menu("miProtectedLog")) m->menuAction()->setVisible(true);
  runStep("LoadParam", [this] { session_.LoadParam(); });
  menuBar()->setVisible(true);
  DebugOut("SelectGroup(nbgConfiguration)");
  selectGroup(NavGroup::Configuration);
}

int MainWindow::showMessageBox(const QString& text, int buttons, const QString& caption) {
  return asker_->ask(text, buttons, caption);
}

// Only looks the page up; returns null when it has not been made.
Page* MainWindow::existingPage(std::string_view item) const {
  auto it = pages_.find(Key(item));
  return it == pages_.end() ? nullptr : it->second;
}

// Returns null for an unknown item. A missing factory, or a factory that returns null, gives a
// placeholder page captioned with the item's text. The page is added to the stack and recorded
// under its key.
Page* MainWindow::createPage(std::string_view item) {
  const NavItemInfo* info = FindNavItem(item);
  if (info == nullptr) return nullptr;
  Page* page = nullptr;
  if (const PageFactory* factory = registry_.find(info->name)) page = (*factory)(*this, pageList_);
  if (page == nullptr) page = new PlaceholderPage(*this, pageList_, qs(*info->caption));
  page->setProperty("navItem", qs(info->name));
  pageList_->addWidget(page);
  pages_[Key(info->name)] = page;
  return page;
}

// Returns the existing page or makes it, so a caller gets at most one page per item as long as
// pages are made through here.
Page* MainWindow::ensurePage(std::string_view item) {
  if (Page* page = existingPage(item)) return page;
  return createPage(item);
}

// Null while the current nav item has no page yet.
Page* MainWindow::currentPage() const { return existingPage(ss(navBar_->currentItem())); }

QString MainWindow::currentItem() const { return navBar_->currentItem(); }

// Only a page that already existed gets activatePage. A newly made page is shown without it, so
// its first showing is left to the page's own show handling.
void MainWindow::navBarItemClick(std::string_view item) {
  const NavItemInfo* info = FindNavItem(item);
  if (info == nullptr) return;
  Page* page = existingPage(info->name);
  if (page != nullptr) {
    page->activatePage();
  } else {
    page = createPage(info->name);
  }
  navBar_->setCurrentItem(info->name);
  pageList_->setCurrentWidget(page);
}

void MainWindow::selectGroup(NavGroup group) {
  DebugOut("SetAllGroupShrink");
  navBar_->collapseAll();
  navBar_->expandGroup(group);
  // Only an active group inside the valid range opens its first item; otherwise the window keeps
  // its current page.
  const int active = navBar_->activeGroup();
  if (active >= 0 && active < kNavGroupCount)
    navBarItemClick(FirstItemOf(static_cast<NavGroup>(active)));
}

// Each click restarts the timer, so quick repeated clicks lead to one reselection, 200 ms after
// the last click.
void MainWindow::groupClick(int group) {
  if (group < 0 || group >= kNavGroupCount) return;
  navBar_->setActiveGroup(group);
  selectGroup(static_cast<NavGroup>(group));
  groupSwitchTimer_->start();
}

// Returns false only for a handler that is not a known menu command.
bool MainWindow::runMenuCommand(std::string_view handler) {
  const MenuCommand* command = FindMenuCommand(handler);
  if (command == nullptr) return false;
  selectGroup(command->group);
  // The report and chart pages copy the log list's rows, so the log list exists first.
  if (command->createsLogListFirst && existingPage(kNbiLogList) == nullptr) ensurePage(kNbiLogList);
  navBarItemClick(command->item);
  return true;
}

// On the site configuration page, F1 opens the help topic for the selected rule type, or nothing
// when that type has no topic. Every other page opens the help index.
void MainWindow::menuHelpHelpClick() {
  if (currentItem().compare(qs(kNbiSiteConfiguration), Qt::CaseInsensitive) == 0) {
    const Page* page = currentPage();
    if (page == nullptr) return;
    if (auto topic = HelpTopicForRuleType(page->selectedRuleType())) showHelpTopic(qs(*topic));
    return;
  }
  showHelp();
}

// The alert code is turned into its filter-type text inside the popup message, captioned with the
// application name.
void MainWindow::showAlert(const QString& code) {
  const std::string text =
      AlertPopupText(ivlcc::LID_MsnPopUpText, ivlcc::GetFilterTypeText(ss(code)));
  popups_->show(QApplication::applicationDisplayName(), qs(text));
}

// The text reaches the update status page only if it already exists; otherwise it is dropped.
void MainWindow::showLastUpdate(const QString& text) {
  if (auto* page = dynamic_cast<UpdateStatusPage*>(existingPage(kNbiUpdateStatus)))
    page->setLastUpdateText(text);
}

// A path that is not an existing file opens nothing.
void MainWindow::openHelpPage(const QString& file) {
  if (!QFileInfo(file).isFile()) return;
  // One viewer for the console: a topic replaces the page the open viewer shows.
  if (helpViewer_ == nullptr) helpViewer_ = new HelpViewer(this);
  helpViewer_->open(QUrl::fromLocalFile(file));
}

void MainWindow::showHelp() {
  // The open viewer is brought up as it is.
  if (helpViewer_ != nullptr && helpViewer_->isVisible() && !helpViewer_->source().isEmpty()) {
    helpViewer_->open(helpViewer_->source());
    return;
  }
  openHelpPage(qs(session_.HelpDir()) + "index.html");
}

void MainWindow::showHelpTopic(const QString& topic) {
  // Only a plain file name of the Help folder.
  if (topic.isEmpty() || topic.contains('/') || topic.contains("..")) return;
  openHelpPage(qs(session_.HelpDir()) + topic);
}

void MainWindow::feedbackClick() {
  // The address comes from the language file: only web and mail addresses are opened.
  const QUrl url(qs(Trim(ivlcc::LID_FeedBackURL)));
  const QString scheme = url.scheme().toLower();
  // An address that is invalid or has another scheme is ignored without a message.
  if (url.isValid() && (scheme == "http" || scheme == "https" || scheme == "mailto")) openUrl_(url);
}

void MainWindow::showMainFormClick() {
  showNormal();
  raise();
  activateWindow();
}

// Setting the flag first lets closeEvent end the console instead of hiding it.
void MainWindow::closeClick() {
  canExitSystem_ = true;
  close();
}

// The rules page is asked about first, and its answer carries over to the log page. Yes to the
// rules also saves the log without a second question, and No leaves the log unsaved. The log's own
// question appears only when the rules had nothing unsaved. Each save rechecks for changes right
// before saving.
void MainWindow::askAboutUnsavedWork() {
  bool asked = false;
  int answer = 0;
  DebugOut("Free frmRegisterSite");
  DebugOut("Free frmSiteConfiguration");
  if (Page* rules = existingPage(kNbiSiteConfiguration);
      rules != nullptr && rules->hasUnsavedChanges()) {
    answer = showMessageBox(qs(ivlcc::LID_ConfirmSaveConfig), mbYes | mbNo);
    asked = true;
    if (answer == mrYes && rules->hasUnsavedChanges()) rules->saveUnsavedChanges();
  }
  DebugOut("Free frmLogList");
  if (Page* log = existingPage(kNbiLogList)) {
    // Only the log list changed: the question names it, not the rules.
    if (!asked && log->hasUnsavedChanges())
      answer = showMessageBox(qs(ivlcc::LID_ConfirmSaveLog), mbYes | mbNo);
    if (answer == mrYes && log->hasUnsavedChanges()) log->saveUnsavedChanges();
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  DebugOut("TfrmMain.FormClose");
  if (!canExitSystem_) {
    DebugOut("Can Not Exit System");
    event->ignore();
    // On the site configuration page, a running in-place edit is cancelled before the window goes
    // away.
    if (currentItem().compare(qs(kNbiSiteConfiguration), Qt::CaseInsensitive) == 0)
      if (Page* page = currentPage()) page->cancelInPlaceEdit();
    // Without a tray a hidden window could not be reached again: minimise instead.
    if (trayAvailable_) {
      hide();
    } else {
      showMinimized();
    }
    return;
  }
  DebugOut("Can Exit System");
  // Unsaved work is settled before shutdown starts: the tray is hidden, the alert channel stopped
  // and the web servers closed, then exitRequested is emitted.
  askAboutUnsavedWork();
  event->accept();
  if (tray_ != nullptr) tray_->hide();
  if (alertChannel_ != nullptr) alertChannel_->terminate();
  session_.CloseWebServers();
  emit exitRequested();
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Minimise to the tray.
  if (event->type() == QEvent::WindowStateChange && trayAvailable_ && isMinimized())
    QTimer::singleShot(0, this, [this] { hide(); });
}

// Null for a name that buildMenus did not create; menu() below works the same way.
QAction* MainWindow::action(const QString& objectName) const {
  auto it = actions_.find(objectName);
  return it == actions_.end() ? nullptr : it->second;
}

QMenu* MainWindow::menu(const QString& objectName) const {
  auto it = menus_.find(objectName);
  return it == menus_.end() ? nullptr : it->second;
}

void MainWindow::buildMenus() {
  // Menus and actions start without text; loadCaptions fills them in after the languages are
  // loaded.
  auto addMenu = [this](const char* name) {
    QMenu* m = menuBar()->addMenu(QString());
    m->setObjectName(name);
    menus_[name] = m;
    return m;
  };
  auto newAction = [this](QMenu* m, const char* name, std::function<void()> handler) {
    QAction* a = m->addAction(QString());
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    actions_[name] = a;
    return a;
  };
  auto command = [this](const char* handler) {
    return [this, handler] { runMenuCommand(handler); };
  };

  QMenu* file = addMenu("MenuFile");
  newAction(file, "MenuFileExit", [this] { close(); });
  QMenu* setting = addMenu("miSetting");
  newAction(setting, "miProtectedWebsite", command("miProtectedWebsiteClick"));
  newAction(setting, "miProtectedParameter", command("miProtectedParameterClick"));
  QMenu* log = addMenu("miProtectedLog");
  newAction(log, "miLogList", command("miLogListClick"));
  newAction(log, "miLogPrint", command("miLogPrintClick"));
  newAction(log, "miChartAnalysis", command("miChartAnalysisClick"));
  QMenu* view = addMenu("MenuView");
  newAction(view, "miUpdateStatus", command("miUpdateStatusClick"));
  newAction(view, "miUpdateHistory", command("miUpdateHistoryClick"));
  QMenu* help = addMenu("MenuHelp");
  QAction* helpHelp = newAction(help, "MenuHelpHelp", [this] { menuHelpHelpClick(); });
  // F1 is bound to the window with WindowShortcut context, so it works anywhere in the window
  // while the help menu is closed.
  helpHelp->setShortcut(QKeySequence(Qt::Key_F1));
  helpHelp->setShortcutContext(Qt::WindowShortcut);
  QWidget::addAction(helpHelp);
  help->addSeparator();
  newAction(help, "MenuHelpWhatRAZ", command("MenuHelpWhatRAZClick"));
  // Hidden until initialize shows it, like the log menu below.
  newAction(help, "MenuHelpVersionDesc", command("MenuHelpVersionDescClick"))->setVisible(false);
  newAction(help, "MenuHelpAbout", command("MenuHelpAboutClick"));
  newAction(help, "miFeedback", [this] { feedbackClick(); });
  log->menuAction()->setVisible(false);

  // The tray menu's commands. Without a tray the close command takes the place of the file menu's
  // Exit, which would only minimise the window: the one command left there ends the console.
  trayMenu_ = new QMenu(this);
  trayMenu_->setObjectName("pmTrayIcon");
  newAction(trayMenu_, "pmShowMainForm", [this] { showMainFormClick(); });
  QAction* trayClose = newAction(trayMenu_, "pmClose", [this] { closeClick(); });
  // Without a tray, File shows the close command in place of Exit. Exit would only minimise the
  // window, so the close command is the one that ends the console.
  if (!trayAvailable_) {
    action("MenuFileExit")->setVisible(false);
    file->addAction(trayClose);
  }
}

// Without a tray, tray_ stays null and every later use checks for that. A plain click on the icon
// pops up the tray menu at the cursor.
void MainWindow::buildTray() {
  if (!trayAvailable_) return;
  tray_ = new QSystemTrayIcon(ShieldIcon(), this);
  tray_->setObjectName("TrayIcon");
  tray_->setContextMenu(trayMenu_);
  connect(tray_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) trayMenu_->popup(QCursor::pos());
          });
  tray_->show();
}

// Every name used here must have been made by buildMenus, since each lookup's result is used
// without a null check.
void MainWindow::loadCaptions() {
  using namespace ivlcc;
  // The language's hot-key suffix is appended to every item's text.
  const QString suffix = qs(HotKeySuffix(session_.DefaultLang()));
  menu("MenuFile")->setTitle(qs(TopMenuCaption(ivlsm::LID_File, 'F')));
  menu("miSetting")->setTitle(qs(TopMenuCaption(LID_Setting, 'S')));
  menu("miProtectedLog")->setTitle(qs(TopMenuCaption(LID_ProtectedLog, 'L')));
  menu("MenuView")->setTitle(qs(TopMenuCaption(LID_Update, 'U')));
  menu("MenuHelp")->setTitle(qs(TopMenuCaption(LID_Help, 'H')));
  const std::pair<const char*, const std::string*> items[] = {
      {"MenuFileExit", &ivlsm::LID_Exit},
      {"MenuHelpHelp", &LID_Help},
      {"MenuHelpAbout", &LID_About},
      {"MenuHelpVersionDesc", &LID_VersionDesc},
      {"MenuHelpWhatRAZ", &LID_WhatRAZ},
      {"miProtectedWebsite", &LID_LBAR_REGISTERSITE},
      {"miProtectedParameter", &LID_ProtectedParameter},
      {"miLogList", &LID_LogList},
      {"miLogPrint", &LID_LogPrint},
      {"miChartAnalysis", &LID_ChartAnalysis},
      {"miUpdateStatus", &LID_UpdateStatus},
      {"miUpdateHistory", &LID_ViewUpdateHistory},
      {"miFeedback", &LID_Feedback},
      {"pmShowMainForm", &LID_TrayIconOpenMenuItem},
      {"pmClose", &LID_TrayIconCloseMenuItem},
  };
  for (const auto& [name, text] : items) action(name)->setText(qs(*text) + suffix);
  navBar_->loadCaptions();
  // The tray tooltip is set only when a tray icon exists.
  if (tray_ != nullptr) tray_->setToolTip(QApplication::applicationDisplayName());
}

}  // namespace ivl
