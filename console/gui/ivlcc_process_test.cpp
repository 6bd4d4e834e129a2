// The program IVLCC itself, as separate processes: the refusal of a second console and "/remove".
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <fstream>

#include <gtest/gtest.h>

#include "console/app/single_instance.h"
#include "console/gui/testing/gui_test_support.h"
#include "core/util/product_version.h"
#include "platform/ipc/named_mutex.h"
#include "platform/metabase/metabase.h"

namespace ivl {
namespace {

// Runs the built console program as child processes, each test with its own console folder and
// services directory.
class IvlccProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_ = folder_.Root() / "services";
    std::filesystem::create_directories(services_);
  }
  // Every child gets the offscreen platform, the unattended switch, the test's service folder and
  // a service wait of 2000 ms.
  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("IVL_CONSOLE_UNATTENDED", "1");
    env.insert("IVL_SERVICE_DIR", QString::fromStdString(services_.string()));
    env.insert("IVL_SERVICE_WAIT_MS", "2000");
    return env;
  }
  void Start(QProcess& process, const QStringList& args,
             const QProcessEnvironment& extra = {}) const {
    QProcessEnvironment env = Environment();
    // Extra variables override base ones of the same name, as the xcb test does for
    // QT_QPA_PLATFORM.
    for (const QString& name : extra.keys()) env.insert(name, extra.value(name));
    process.setProcessEnvironment(env);
    process.start(IVL_IVLCC_PROGRAM, args);
    // An ASSERT in a void helper returns only from Start, so the calling test goes on and fails at
    // its next wait.
    ASSERT_TRUE(process.waitForStarted(10000));
  }
  // Terminates first and kills only when the process has not ended within ten seconds; a process
  // that already ended is left alone.
  static void Stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
      process.kill();
      process.waitForFinished(5000);
    }
  }

  testing::ConsoleFolder folder_;
  std::filesystem::path services_;
};

TEST_F(IvlccProcessTest, ASecondConsoleIsRefused) {
  QProcess first;
  Start(first, {});
  // The first console counts as started once the instance mutex can be opened, within 20 seconds.
  const bool holds = testing::WaitUntil(
      [] { return NamedMutex::Open(kInstanceMutexName) != nullptr; }, std::chrono::seconds(20));
  ASSERT_TRUE(holds) << first.readAllStandardError().toStdString();

  QProcess second;
  Start(second, {"/remove", "more"});  // the switch with a second argument starts normally
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  // The refusal's box text is expected on standard error, and the first console must keep running.
  EXPECT_TRUE(second.readAllStandardError().contains("Application is Running"));
  EXPECT_EQ(first.state(), QProcess::Running);
  Stop(first);
  // The first one is gone: the mutex is free again.
  EXPECT_TRUE(testing::WaitUntil([] { return NamedMutex::Open(kInstanceMutexName) == nullptr; }));
}

TEST_F(IvlccProcessTest, RemoveModeTakesTheFilterOutOfEverySiteWhileAConsoleRuns) {
  folder_.WriteSites({{1, "Default Web Site", true}, {2, "Shop", true}, {3, "Intranet", false}});
  QProcess console;
  Start(console, {});
  ASSERT_TRUE(testing::WaitUntil([] { return NamedMutex::Open(kInstanceMutexName) != nullptr; },
                                 std::chrono::seconds(20)));
  QProcess remove;
  // The switch is matched case-insensitively and with surrounding spaces, and remove mode runs
  // while another console holds the instance mutex.
  Start(remove, {"  /REMOVE "});
  ASSERT_TRUE(remove.waitForFinished(30000));
  EXPECT_EQ(remove.exitCode(), 0) << remove.readAllStandardError().toStdString();
  const Metabase stored = Metabase::Load(folder_.Metabase());
  for (const char* site : {"1", "2", "3"}) {
    const std::string order =
        stored.Find(std::string("/LM/W3SVC/") + site + "/Filters").GetOr("FilterLoadOrder", "");
    EXPECT_EQ(order.find("CV_VORNEX"), std::string::npos) << site << ": " << order;
  }
  EXPECT_FALSE(std::filesystem::exists(folder_.ProgramDir() + "config.dat"));  // left alone
  EXPECT_EQ(console.state(), QProcess::Running);
  Stop(console);
}

TEST_F(IvlccProcessTest, RemoveModeReportsAWebServerItCannotReadOnBothRoads) {
  // Each pass rewrites the cut-short metabase and sets another IVL_WINDOWS_VERSION. Every pass
  // must end normally with exit code 1 and the removal message, and must show no uncaught
  // exception's "terminate called".
  for (const char* version : {"12", "16", "0"}) {
    std::ofstream(folder_.Metabase(), std::ios::trunc) << "<MetaBase><Key Name=";  // cut short
    QProcessEnvironment extra;
    extra.insert("IVL_WINDOWS_VERSION", version);
    QProcess remove;
    Start(remove, {"/remove"}, extra);
    ASSERT_TRUE(remove.waitForFinished(30000)) << version;
    const std::string errors = remove.readAllStandardError().toStdString();
    EXPECT_EQ(remove.exitStatus(), QProcess::NormalExit) << version << ": " << errors;
    EXPECT_EQ(remove.exitCode(), 1) << version << ": " << errors;
    EXPECT_NE(errors.find("IVLCC /remove: the filter could not be removed: "), std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("terminate called"), std::string::npos) << errors;
    // The web service is left alone: no restart was tried.
    EXPECT_EQ(errors.find("could not be restarted"), std::string::npos) << errors;
  }
}

// The titles X clients hand the window system, read back through xwininfo on a server of the
// test's own; skipped where Xvfb or xwininfo is missing.
TEST_F(IvlccProcessTest, TheWindowSystemSeesTheTitleExactly) {
  const QString xvfb = QStandardPaths::findExecutable("Xvfb");
  const QString xwininfo = QStandardPaths::findExecutable("xwininfo");
  if (xvfb.isEmpty() || xwininfo.isEmpty()) GTEST_SKIP() << "Xvfb or xwininfo not installed";
  QProcess server;
  // -displayfd 1 makes Xvfb print its display number on standard output, which is read below until
  // a whole line has arrived.
  server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
  ASSERT_TRUE(server.waitForStarted(10000));
  QString display;
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        server.waitForReadyRead(100);
        display += QString::fromLatin1(server.readAllStandardOutput());
        return display.contains('\n');
      },
      std::chrono::seconds(20)));
  QProcessEnvironment extra;
  extra.insert("QT_QPA_PLATFORM", "xcb");
  extra.insert("DISPLAY", ":" + display.trimmed());
  QProcess console;
  Start(console, {}, extra);
  QByteArray tree;
  const bool titled = testing::WaitUntil(
      [&] {
        QProcess info;
        // xwininfo gets the console's environment, so it queries the same display.
        info.setProcessEnvironment(console.processEnvironment());
        info.start(xwininfo, {"-root", "-tree"});
        info.waitForFinished(10000);
        tree = info.readAllStandardOutput();
        // Polled until a window title containing "Ver:" appears, or for at most 30 seconds.
        return tree.contains("Ver:");
      },
      std::chrono::seconds(30));
  // The console and the server are stopped before the assertion, so a failure leaves no process
  // behind.
  Stop(console);
  server.terminate();
  server.waitForFinished(10000);
  ASSERT_TRUE(titled) << tree.toStdString();
  // xwininfo prints a colon right after a window's quoted name, so matching the closing quote and
  // the colon proves the title holds nothing more.
  const QByteArray title = "\"Ironveil (IIS Edition) Ver:" +
                           QByteArray::fromStdString(GetProductVersionString(IVL_IVLCC_PROGRAM)) +
                           "\"";
  EXPECT_TRUE(tree.contains(title + ":")) << tree.toStdString();
}

}  // namespace
}  // namespace ivl
