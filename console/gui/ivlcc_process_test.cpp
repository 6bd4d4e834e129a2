// The program IVLCC itself, as separate processes: the refusal of a second console and "/remove".
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "console/app/single_instance.h"
#include "console/gui/testing/gui_test_support.h"
#include "platform/ipc/named_mutex.h"
#include "platform/metabase/metabase.h"

namespace ivl {
namespace {

class IvlccProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_ = folder_.Root() / "services";
    std::filesystem::create_directories(services_);
  }
  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("IVL_CONSOLE_UNATTENDED", "1");
    env.insert("IVL_SERVICE_DIR", QString::fromStdString(services_.string()));
    env.insert("IVL_SERVICE_WAIT_MS", "2000");
    return env;
  }
  void Start(QProcess& process, const QStringList& args) const {
    process.setProcessEnvironment(Environment());
    process.start(IVL_IVLCC_PROGRAM, args);
    ASSERT_TRUE(process.waitForStarted(10000));
  }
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
  const bool holds = testing::WaitUntil([] { return NamedMutex::Open(kInstanceMutexName) != nullptr; },
                                        std::chrono::seconds(20));
  ASSERT_TRUE(holds) << first.readAllStandardError().toStdString();

  QProcess second;
  Start(second, {"/remove", "more"});  // the switch with a second argument starts normally
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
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
  Start(remove, {"  /REMOVE "});
  ASSERT_TRUE(remove.waitForFinished(30000));
  EXPECT_EQ(remove.exitCode(), 0) << remove.readAllStandardError().toStdString();
  const Metabase stored = Metabase::Load(folder_.Metabase());
  for (const char* site : {"1", "2", "3"}) {
    const std::string order = stored.Find(std::string("/LM/W3SVC/") + site + "/Filters").GetOr("FilterLoadOrder", "");
    EXPECT_EQ(order.find("CV_VORNEX"), std::string::npos) << site << ": " << order;
  }
  EXPECT_FALSE(std::filesystem::exists(folder_.ProgramDir() + "config.dat"));  // left alone
  EXPECT_EQ(console.state(), QProcess::Running);
  Stop(console);
}

}  // namespace
}  // namespace ivl
