// IVLCC, the console: "/remove" removes the filter from every site and ends; otherwise the splash,
// the single-instance check, the semaphores of the settings files, the options, the main window.
#include <QApplication>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "console/app/command_line.h"
#include "console/app/console_session.h"
#include "console/app/remove_mode.h"
#include "console/app/single_instance.h"
#include "console/base/windows_version.h"
#include "console/gui/base/message_box.h"
#include "console/gui/main_window.h"
#include "console/gui/splash_window.h"
#include "core/diag/exception_hooks.h"
#include "platform/ipc/runtime_dir.h"

int main(int argc, char** argv) {
  using namespace ivl;
  InstallExceptionHooks();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string groupProblem = ObjectGroupError();
  if (!groupProblem.empty()) std::fprintf(stderr, "IVLCC: %s\n", groupProblem.c_str());
  // Remove mode needs no display: it runs before the application object exists.
  if (IsRemoveMode(args)) return groupProblem.empty() ? RunRemoveMode() : 1;

  QApplication app(argc, argv);
  if (!groupProblem.empty()) {
    MakeDefaultAsker()->ask(QString::fromStdString(groupProblem), mbOK, {});
    return 1;
  }
  int status = 0;
  {
    SplashWindow splash;
    splash.showPainted();
    // Every box of the start-up, and of the main window's creation, closes the splash first.
    std::unique_ptr<Asker> asker = SplashWindow::askerClosingSplash(splash, MakeDefaultAsker());

    const SingleInstance instance = SingleInstance::Check();
    if (instance.outcome() == SingleInstance::Outcome::CreateFailed)
      asker->ask(QString::fromStdString(instance.error()), mbOK, {});
    if (instance.mustNotStart()) {
      asker->ask("Application is Running", mbOK, {});
      return 0;
    }

    ConsoleSession session(ConsoleProgramDir(), GetWindowsVersion());
    for (size_t i = session.CreateSemaphores().size(); i > 0; --i)
      asker->ask("Create Semaphore Error !", mbOK, {});
    try {
      session.LoadOptions();
    } catch (const std::exception& e) {
      asker->ask(QString::fromStdString(e.what()), mbOK, {});
    }
    // The title as the application's name, not its display name: the window system would add a
    // display name to every window's title.
    QApplication::setApplicationName(kApplicationTitle);
    QApplication::setQuitOnLastWindowClosed(false);

    MainWindow::Options options;
    options.asker = std::move(asker);
    MainWindow window(session, std::move(options));
    QObject::connect(&window, &MainWindow::exitRequested, &app, &QCoreApplication::quit);
    window.initialize();
    window.show();
    splash.close();
    status = QApplication::exec();
  }
  return status;
}
