// The console's main window: the navigation bar, the page list, the menus, the tray icon and the
// close rules. Its initialize() runs the console's start-up proper (texts, web-server model,
// configuration, first page).
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/app/navigation.h"
#include "console/gui/base/message_box.h"
#include "console/gui/base/page.h"
#include "console/gui/base/page_factory.h"
#include "console/gui/help_viewer.h"

class QAction;
class QMenu;
class QStackedWidget;
class QSystemTrayIcon;
class QLabel;
class QTimer;

namespace ivl {

class AlertChannel;
class AlertPopups;
class ConsoleSession;
class NavBar;

class MainWindow : public QMainWindow, public PageHost {
  Q_OBJECT
 public:
  static constexpr int kWidth = 800;
  static constexpr int kHeight = 600;

  struct Options {
    // Null: MakeDefaultAsker().
    std::unique_ptr<Asker> asker;
    // Null: QDesktopServices::openUrl.
    std::function<bool(const QUrl&)> openUrl;
    // Whether a tray exists; unset: QSystemTrayIcon::isSystemTrayAvailable().
    std::optional<bool> trayAvailable;
    // Runs after RegisterPages: tests put pages of their own in.
    std::function<void(PageRegistry&)> extraPages;
    // The alert channel's name; empty: the console's own channel.
    std::string alertChannelName;
  };

  MainWindow(ConsoleSession& session, Options options, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The creation steps. A step that fails shows its error and the next steps still run, so the
  // window always opens and shows its first page.
  void initialize();

  // PageHost
  ConsoleSession& session() override { return session_; }
  int showMessageBox(const QString& text, int buttons, const QString& caption = {}) override;
  Page* ensurePage(std::string_view item) override;
  Page* existingPage(std::string_view item) const override;

  // Navigation.
  void navBarItemClick(std::string_view item);
  void selectGroup(NavGroup group);
  void groupClick(int group);
  // A menu command by its handler name ("miLogPrintClick"); false for an unknown one.
  bool runMenuCommand(std::string_view handler);
  void menuHelpHelpClick();
  void feedbackClick();
  void showMainFormClick();
  void closeClick();

  NavBar* navBar() const { return navBar_; }
  QStackedWidget* pageList() const { return pageList_; }
  Page* currentPage() const;
  QString currentItem() const;
  bool canExitSystem() const { return canExitSystem_; }
  bool trayAvailable() const { return trayAvailable_; }
  // Menu and tray actions by object name ("MenuFileExit", "pmClose", ...); null when none.
  QAction* action(const QString& objectName) const;
  QMenu* menu(const QString& objectName) const;
  // The error texts the creation showed, in order.
  const QStringList& startupErrors() const { return startupErrors_; }

  AlertChannel* alertChannel() const { return alertChannel_.get(); }
  AlertPopups* alertPopups() const { return popups_; }
  // An attack alert: the popup with the popup text and the code's attack-type text.
  void showAlert(const QString& code);
  // The updater's last-update time, shown on the update status page when it exists.
  void showLastUpdate(const QString& text);

  // Help: the index page, or one topic page, of the Help folder, in the console's one help viewer;
  // a missing file opens nothing. ShowHelp brings an open viewer up as it is.
  void showHelp();
  void showHelpTopic(const QString& topic);
  HelpViewer* helpViewer() const { return helpViewer_; }

 signals:
  // The console is to end (the close through the tray was accepted).
  void exitRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void buildMenus();
  void buildTray();
  void loadCaptions();
  void runStep(const char* trace, const std::function<void()>& step);
  void askAboutUnsavedWork();
  void openHelpPage(const QString& file);
  Page* createPage(std::string_view item);

  ConsoleSession& session_;
  std::unique_ptr<Asker> asker_;
  std::function<bool(const QUrl&)> openUrl_;
  bool trayAvailable_;
  PageRegistry registry_;
  NavBar* navBar_ = nullptr;
  QStackedWidget* pageList_ = nullptr;
  QLabel* header_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  std::map<std::string, Page*> pages_;  // upper-cased item name
  std::map<QString, QAction*> actions_;
  std::map<QString, QMenu*> menus_;
  QStringList startupErrors_;
  bool canExitSystem_ = false;
  std::string alertChannelName_;
  std::unique_ptr<AlertChannel> alertChannel_;  // destroyed before the window's children
  AlertPopups* popups_ = nullptr;
  QTimer* groupSwitchTimer_ = nullptr;
  QPointer<HelpViewer> helpViewer_;
};

}  // namespace ivl
