// End to end: the console's two configuration pages, driven through their widgets, against the
// real web host (service "W3SVC" of a registry of the test's own) with the real request filter.
// The console's files lie beside its program, so the test first lays out a program folder
// (this test program, the filter, its language files and block page) and runs itself from
// there with a runtime folder, registry and metabase of its own.
#ifdef IVL_CV_VORNEX

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/program_path.h"
#include "console/app/config/session_environment.h"
#include "console/app/console_session.h"
#include "console/app/navigation.h"
#include "console/base/program_dir.h"
#include "console/gui/base/page_factory.h"
#include "console/gui/config/config_pages.h"
#include "console/gui/config/gui_test_support.h"
#include "console/gui/config/rule_editor_page.h"
#include "console/gui/config/site_protection_page.h"
#include "console/iis/create_iis_object.h"
#include "console/settings/load_param.h"
#include "console/texts/lang_ivlcc.h"
#include "core/ipc/shared_semaphore.h"
#include "core/svc/service_utils.h"
#include "platform/services/service_registry.h"
#include "w3svc/host_test_support.h"

namespace ivl::gui {
namespace {

namespace fs = std::filesystem;
using test::DialogScript;
using namespace std::chrono_literals;

constexpr const char* kProgramDirVariable = "IVL_CONFIG_E2E_PROGRAM_DIR";

std::string BlockPage(const fs::path& programDir) {
  return "HTTP/1.1 404\r\n\r\n\r\n" + ivl::test::ReadFile(programDir / "Tavrel.html") + "\r\n";
}

// What the host answers to a GET of Target: the block page or the status and body.
std::string Answer(uint16_t port, const std::string& target) {
  return ivl::test::RawExchange(port, ivl::test::Get(target));
}

// Polls until the answer to Target satisfies Pred (the host loads its filters afresh after a
// restart); the last answer.
std::string AnswerOnceSettled(uint16_t port, const std::string& target,
                              const std::function<bool(const std::string&)>& pred) {
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  do {
    answer = Answer(port, target);
    if (pred(answer)) break;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return answer;
}

// Runs Args with this process's environment, output to Log; the wait status (killed after Limit).
int RunLogged(std::vector<std::string> args, const fs::path& log, std::chrono::seconds limit) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  return status;
}

// The scenario, run from the program folder.
void RunScenario(const fs::path& programDir, uint16_t port) {
  const std::string blockPage = BlockPage(programDir);
  auto blocked = [&](const std::string& answer) { return answer == blockPage; };
  auto served = [](const std::string& answer) {
    return answer.rfind("HTTP/1.1 200", 0) == 0 &&
           answer.find("protected home") != std::string::npos;
  };

  // The web host as a service of our registry.
  TServiceConfig service{"W3SVC",
                         "World Wide Web Publishing Service",
                         "The web host",
                         {IVL_W3SVC_PROGRAM, "--metabase", ::getenv("IVL_METABASE")}};
  ASSERT_TRUE(InstallService(service));
  ASSERT_TRUE(StartService("W3SVC"));
  ASSERT_TRUE(WaitServiceState("W3SVC", SERVICE_RUNNING, 10000));
  EXPECT_TRUE(served(AnswerOnceSettled(port, "/index.htm?x=cmd.exe", served)));

  // The console's start as the console makes it: semaphores, texts, the model, "config.dat"
  // with a record and folders per site.
  ConsoleSession session(ConsoleProgramDir(), GetWindowsVersion());
  ASSERT_EQ(session.ConfigFileName(), (programDir / "config.dat").string());
  ASSERT_TRUE(session.CreateSemaphores().empty());
  session.LoadLanguages();
  session.CreateWebServers();
  session.LoadParam();
  test::TestHost host(&session);
  // The registry's pages, as the window makes them.
  PageRegistry registry;
  RegisterConfigPages(registry);
  ASSERT_NE(registry.find(kNbiRegisterSite), nullptr);
  ASSERT_NE(registry.find(kNbiSiteConfiguration), nullptr);
  std::unique_ptr<Page> registered((*registry.find(kNbiSiteConfiguration))(host, nullptr));
  EXPECT_NE(dynamic_cast<RuleEditorPage*>(registered.get()), nullptr);
  registered.reset(((*registry.find(kNbiRegisterSite))(host, nullptr)));
  EXPECT_NE(dynamic_cast<SiteProtectionPage*>(registered.get()), nullptr);
  registered.reset();
  // The same pages on the session's objects, with a resolver that knows only loopback names
  // (no test asks a real name server).
  ConfigEnvironment env = EnvironmentOf(session);
  env.resolveHost = [](std::string_view name) {
    return std::string(name == "localhost" ? "127.0.0.1" : "");
  };

  SiteProtectionPage protection(host, nullptr, env);
  protection.show();
  RuleEditorPage rules(host, nullptr, env);
  rules.show();

  // Both sites selected: "Site Two" does not resolve and stays; "localhost" moves.
  QTreeWidget* unprotected = protection.unprotectedTree();
  ASSERT_EQ(unprotected->topLevelItemCount(), 2);
  unprotected->selectAll();
  protection.addButton()->click();
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], ivlcc::LID_MsgDMNameNotExist + "(Site Two:IP Not Found)");
  host.messages.clear();
  ASSERT_EQ(protection.protectedTree()->topLevelItemCount(), 1);
  EXPECT_EQ(protection.protectedTree()->topLevelItem(0)->text(1), QStringLiteral("localhost"));

  // Start protection: the filter in the site, "config.dat", the restart; cmd.exe is blocked.
  DialogScript start;
  start.ThenClick("OKBtn");
  protection.startButton()->click();
  EXPECT_TRUE(start.Done());
  EXPECT_TRUE(host.messages.empty()) << host.messages.front();
  EXPECT_EQ(protection.protectedTree()->topLevelItem(0)->text(2).toStdString(),
            ivlcc::LID_InProtect);
  EXPECT_EQ(AnswerOnceSettled(port, "/index.htm?x=cmd.exe", blocked), blockPage);
  EXPECT_TRUE(served(Answer(port, "/index.htm?q=zebra")));

  // A keyword in the rule editor, saved; the web host restarted from the protection page.
  rules.activatePage();
  rules.typeTree()->setCurrentItem(
      rules.typeTree()->topLevelItem(static_cast<int>(RuleType::kKeyword)));
  DialogScript add;
  add.Then([](QWidget* dialog) {
    QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("Edit1")), "zebra");
    dialog->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
  });
  rules.newButton()->click();
  EXPECT_TRUE(add.Done());
  host.answers = {mrYes, mrOK};
  rules.saveButton()->click();
  EXPECT_EQ(host.messages, (std::vector<std::string>{ivlcc::LID_ConfirmSaveConfig,
                                                     ivlcc::LID_Msg_RestartIISForConfig}));
  host.messages.clear();
  DialogScript restart;
  restart.ThenClick("OKBtn");
  protection.restartButton()->click();
  EXPECT_TRUE(restart.Done());
  EXPECT_TRUE(host.messages.empty()) << host.messages.front();
  EXPECT_EQ(AnswerOnceSettled(port, "/index.htm?q=zebra", blocked), blockPage);
  EXPECT_EQ(Answer(port, "/index.htm?x=cmd.exe"), blockPage);

  // Stop protection: both pass again.
  DialogScript stop;
  stop.ThenClick("OKBtn");
  protection.stopButton()->click();
  EXPECT_TRUE(stop.Done());
  EXPECT_TRUE(host.messages.empty()) << host.messages.front();
  EXPECT_EQ(protection.protectedTree()->topLevelItem(0)->text(2).toStdString(),
            ivlcc::LID_NoProtect);
  EXPECT_TRUE(served(AnswerOnceSettled(port, "/index.htm?q=zebra", served)));
  EXPECT_TRUE(served(Answer(port, "/index.htm?x=cmd.exe")));

  EXPECT_TRUE(UninstallService("W3SVC"));
}

TEST(ConfigPagesEndToEnd, ProtectAddAKeywordRestartAndStop) {
  if (const char* programDir = ::getenv(kProgramDirVariable)) {
    RunScenario(programDir, static_cast<uint16_t>(std::atoi(::getenv("IVL_CONFIG_E2E_PORT"))));
    return;
  }
  ivl::test::TempDir dir;
  const fs::path program = dir.path() / "program";
  const fs::path site = dir.path() / "site";
  fs::create_directories(program);
  fs::create_directories(dir.path() / "run");
  fs::copy_file(ProgramPath(), program / "ivl_console_config_e2e");
  fs::copy_file(IVL_CV_VORNEX, program / "CV_VORNEX.so");
  fs::copy(fs::path(IVL_FILTER_DIR) / "Language", program / "Language",
           fs::copy_options::recursive);
  fs::copy(IVL_CONSOLE_LANGUAGE_DIR, program / "Language",
           fs::copy_options::recursive | fs::copy_options::skip_existing);
  fs::copy_file(fs::path(IVL_FILTER_DIR) / "Tavrel.html", program / "Tavrel.html");
  ivl::test::WriteFile(site / "index.htm", "<html>protected home</html>");

  const uint16_t port = ivl::test::FreePort();
  ivl::test::MetabaseBuilder metabase;
  metabase.AddSite("1", {"127.0.0.1:" + std::to_string(port) + ":"}, site)
      .Put(mb::kServerComment, "localhost");
  metabase.AddSite("2", {"127.0.0.1:" + std::to_string(ivl::test::FreePort()) + ":"}, site)
      .Put(mb::kServerComment, "Site Two");
  metabase.Save(dir.path() / "MetaBase.xml");

  const std::map<std::string, std::string> variables = {
      {kProgramDirVariable, program.string()},
      {"IVL_CONFIG_E2E_PORT", std::to_string(port)},
      {"IVL_RUNTIME_DIR", (dir.path() / "run").string()},
      {"IVL_SERVICE_DIR", (dir.path() / "services").string()},
      {"IVL_METABASE", (dir.path() / "MetaBase.xml").string()},
      {"IVL_WINDOWS_VERSION", "12"},
      {"IVL_SERVICE_WAIT_MS", "60000"},
      // The web host's workers stay this account: the program folder lies in its own temp folder.
      {"IVL_USER", ivl::test::OwnAccount()},
      {"QT_QPA_PLATFORM", "offscreen"}};
  for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
  const int status = RunLogged(
      {(program / "ivl_console_config_e2e").string(), "--gtest_filter=ConfigPagesEndToEnd.*"},
      dir.path() / "scenario.log", 240s);
  // Whatever the scenario left, the web host goes.
  UninstallService("W3SVC");
  for (const auto& [name, value] : variables) ::unsetenv(name.c_str());
  const std::string log = ivl::test::ReadFile(dir.path() / "scenario.log");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  EXPECT_NE(log.find("[       OK ] ConfigPagesEndToEnd.ProtectAddAKeywordRestartAndStop"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace ivl::gui

#endif  // IVL_CV_VORNEX
