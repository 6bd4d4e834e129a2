/*
 * Runs the registry end to end against a real test service program and the ivl-svc command, inside
 * a TServiceTestEnv fixture. Each config runs IVL_TEST_SERVICE_PROGRAM with "--log" pointing at a
 * file where the program writes the handlers it ran; tests compare that file, the service's output
 * log and the states read back. Extra flags on the command line make the program slow, failing,
 * unpausable or unwilling to stop. Several tests change process environment variables and restore
 * them at the end, so later tests see the usual settings.
 */
#include "platform/services/service_registry.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/last_error.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/services/process_spawn.h"
#include "platform/services/service_paths.h"
#include "platform/services/service_test_env.h"

namespace ivl {
namespace {

using testing::TServiceTestEnv;

class ServiceRegistryTest : public ::testing::Test {
 protected:
  // Extra flags are appended after the log option: TestService("Slow", {"--start-delay-ms",
  // "300"}) gives {program, "--log", <log path>, "--start-delay-ms", "300"}.
  TServiceConfig TestService(const std::string& name, std::vector<std::string> extra = {}) {
    TServiceConfig config{name,
                          "Test " + name,
                          "A service for tests",
                          {IVL_TEST_SERVICE_PROGRAM, "--log", LogPath()}};
    config.CommandLine.insert(config.CommandLine.end(), extra.begin(), extra.end());
    return config;
  }
  std::string LogPath() const { return env_.Path("service.log"); }
  // This is the program's own record of its handlers, e.g. "start <pid>\npause\n". It is separate
  // from ServiceLogPath, which holds the service's standard output and error.
  std::string Log() const { return TServiceTestEnv::ReadFile(LogPath()); }

  TServiceTestEnv env_;
};

TEST_F(ServiceRegistryTest, InstallRecordsTheServiceAndRefusesASecondOfTheSameName) {
  ASSERT_TRUE(InstallService(TestService("Alpha")));
  const auto config = QueryServiceConfig("ALPHA");  // names ignore case
  ASSERT_TRUE(config);
  // The name comes back as installed, not as queried, because it is read from the file.
  EXPECT_EQ(config->Name, "Alpha");
  EXPECT_EQ(config->DisplayName, "Test Alpha");
  EXPECT_EQ(config->Description, "A service for tests");
  EXPECT_EQ(config->CommandLine, TestService("Alpha").CommandLine);

  // "alpha" maps to the same lower-case file name, so the hard link meets an existing file.
  EXPECT_FALSE(InstallService(TestService("alpha")));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);

  struct stat st {};
  ASSERT_EQ(::stat(ServiceConfigPath("Alpha").c_str(), &st), 0);
  // InstallService sets 0644 explicitly, so the result does not depend on the umask.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  ASSERT_TRUE(InstallService(TestService("Beta")));
  const auto all = EnumServices();
  // Exactly two entries: the hidden temporary files of the installs are never listed.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Name, "Alpha");
  EXPECT_EQ(all[1].Name, "Beta");
  // Installed but never started, so no process holds its lock.
  EXPECT_EQ(QueryServiceState("Alpha"), SERVICE_STOPPED);
}

TEST_F(ServiceRegistryTest, InstallRefusesWhatCouldEscapeTheRegistryOrBreakItsFile) {
  struct Case {
    TServiceConfig config;
    uint32_t error;
  };
  const std::string program = IVL_TEST_SERVICE_PROGRAM;
  // The first six cases fail IsValidServiceName. The "Ok" cases fail ValidConfig: a line break in
  // a field or argument, a relative program, or no program at all.
  const std::vector<Case> cases = {
      {{"", "d", "", {program}}, ERROR_INVALID_NAME},
      {{"../evil", "d", "", {program}}, ERROR_INVALID_NAME},
      {{"a/b", "d", "", {program}}, ERROR_INVALID_NAME},
      {{".hidden", "d", "", {program}}, ERROR_INVALID_NAME},
      {{"with space", "d", "", {program}}, ERROR_INVALID_NAME},
      {{std::string(81, 'a'), "d", "", {program}}, ERROR_INVALID_NAME},
      {{"Ok", "two\nlines", "", {program}}, ERROR_INVALID_PARAMETER},
      {{"Ok", "d", "cr\rhere", {program}}, ERROR_INVALID_PARAMETER},
      {{"Ok", "d", "", {program, "arg\nArg=/bin/sh"}}, ERROR_INVALID_PARAMETER},
      {{"Ok", "d", "", {"relative/program"}}, ERROR_INVALID_PARAMETER},
      {{"Ok", "d", "", {}}, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.Name + " / " + c.config.DisplayName);
    EXPECT_FALSE(InstallService(c.config));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // No refused install left a file behind.
  EXPECT_TRUE(EnumServices().empty());
  // Eighty characters is the longest accepted name (81 is refused above), and an empty display
  // name is allowed.
  EXPECT_TRUE(InstallService({std::string(80, 'a'), "", "", {program}}));
}

TEST_F(ServiceRegistryTest, EveryCallOnAnUnknownServiceFailsWithDoesNotExist) {
  uint32_t state = 99;
  // An unknown name gives 0, which is not one of the states, and sets the last error.
  EXPECT_EQ(QueryServiceState("Nobody"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_FALSE(StartService("Nobody"));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_FALSE(ControlService("Nobody", SERVICE_CONTROL_STOP, state));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_FALSE(UninstallService("Nobody"));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_FALSE(QueryServiceConfig("Nobody"));
  // A path-like name is refused before any file is looked up.
  EXPECT_FALSE(StartService("../etc/passwd"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(ServiceRegistryTest, StateMachineFromInstallToUninstall) {
  ASSERT_TRUE(InstallService(TestService("Svc")));
  uint32_t state = 0;
  // A control to a never-started service fails, and state is still written, as stopped.
  EXPECT_FALSE(ControlService("Svc", SERVICE_CONTROL_PAUSE, state));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(state, SERVICE_STOPPED);

  ASSERT_TRUE(StartService("Svc"));
  // Once StartService returns, the lock is held, so the service reads pending or running.
  EXPECT_NE(QueryServiceState("Svc"), SERVICE_STOPPED);  // pending or running, never stopped
  ASSERT_EQ(WaitServiceSettled("Svc", 10000), SERVICE_RUNNING);
  EXPECT_FALSE(StartService("Svc"));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  const pid_t pid = TServiceTestEnv::ServicePid("Svc");

  struct Step {
    uint32_t control;
    uint32_t settled;
  };
  // Pause and continue are each sent twice. The log checked below shows each handler ran only
  // once, so a repeated control succeeds without running it again.
  const std::vector<Step> steps = {
      {SERVICE_CONTROL_PAUSE, SERVICE_PAUSED},       {SERVICE_CONTROL_PAUSE, SERVICE_PAUSED},
      {SERVICE_CONTROL_INTERROGATE, SERVICE_PAUSED}, {SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING},
      {SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING},   {SERVICE_CONTROL_STOP, SERVICE_STOPPED},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.control);
    ASSERT_TRUE(ControlService("Svc", step.control, state)) << GetLastError();
    EXPECT_EQ(WaitServiceSettled("Svc", 10000), step.settled);
  }
  EXPECT_EQ(Log(), "start " + std::to_string(pid) + "\npause\ncontinue\nstop\n");
  // After the stop no process holds the lock, so another stop finds nothing active.
  EXPECT_FALSE(ControlService("Svc", SERVICE_CONTROL_STOP, state));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  // Started again after a stop, and removed while it runs: uninstall stops it first.
  ASSERT_TRUE(StartService("Svc"));
  ASSERT_EQ(WaitServiceSettled("Svc", 10000), SERVICE_RUNNING);
  // Uninstall on a running service stops it first and then removes the file.
  ASSERT_TRUE(UninstallService("Svc"));
  EXPECT_EQ(QueryServiceState("Svc"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  // Even if the lock file remains, nobody holds its lock, so it reads stopped.
  EXPECT_EQ(ReadServiceLockState("Svc"), SERVICE_STOPPED);
}

TEST_F(ServiceRegistryTest, ControlSentBeforeTheStartHandlerEndsIsRefused) {
  // The start delay keeps the start handler running long enough for the stop below to arrive while
  // the service is still start pending.
  ASSERT_TRUE(InstallService(TestService("Slow", {"--start-delay-ms", "300"})));
  ASSERT_TRUE(StartService("Slow"));
  uint32_t state = 0;
  // The refusal still reports the current state through state.
  EXPECT_FALSE(ControlService("Slow", SERVICE_CONTROL_STOP, state));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_EQ(state, SERVICE_START_PENDING);
  EXPECT_EQ(WaitServiceSettled("Slow", 10000), SERVICE_RUNNING);
}

TEST_F(ServiceRegistryTest, CrashedServiceReadsStoppedAndStartsAgain) {
  ASSERT_TRUE(InstallService(TestService("Crashy")));
  ASSERT_TRUE(StartService("Crashy"));
  ASSERT_EQ(WaitServiceSettled("Crashy", 10000), SERVICE_RUNNING);
  const pid_t pid = TServiceTestEnv::ServicePid("Crashy");
  ASSERT_GT(pid, 0);
  // SIGKILL skips the stop handler. The kernel frees the lock when the process dies, so the
  // service reads stopped even though the file still records running.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(
      TServiceTestEnv::WaitFor([] { return QueryServiceState("Crashy") == SERVICE_STOPPED; }));
  // A stop now ends the supervisor's pause before the restart: it stopped what there was to stop.
  uint32_t state = 0;
  // The stop reaches the supervisor waiting to restart the service and ends it, so it succeeds
  // with SERVICE_STOPPED and no supervisor remains.
  EXPECT_TRUE(ControlService("Crashy", SERVICE_CONTROL_STOP, state)) << GetLastError();
  EXPECT_EQ(state, SERVICE_STOPPED);
  EXPECT_EQ(ServiceSupervisorPid("Crashy"), 0);
  // Nothing is left to stop then.
  EXPECT_FALSE(ControlService("Crashy", SERVICE_CONTROL_STOP, state));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  // The socket and state the dead process left behind do not stand in the way.
  ASSERT_TRUE(StartService("Crashy"));
  ASSERT_EQ(WaitServiceSettled("Crashy", 10000), SERVICE_RUNNING);
  // The restart ran in a new process, started over the old lock file and socket.
  EXPECT_NE(TServiceTestEnv::ServicePid("Crashy"), pid);
  ASSERT_TRUE(ControlService("Crashy", SERVICE_CONTROL_STOP, state));
  EXPECT_EQ(WaitServiceSettled("Crashy", 10000), SERVICE_STOPPED);
}

// "ivl-svc start" and the registry's start both leave the service under a supervisor: killed, it
// is logged with its signal and runs again; a second start while it runs adds no supervisor.
TEST_F(ServiceRegistryTest, ServiceKilledAfterEitherStartIsLoggedAndRunsAgain) {
  ::setenv("IVL_EVENT_LOG", "stderr", 1);
  // Each pair is a service name and whether it is started through the ivl-svc command rather than
  // StartService.
  const std::vector<std::pair<std::string, bool>> starts = {{"ByLibrary", false},
                                                            {"ByCommand", true}};
  for (const auto& [name, byCommand] : starts) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(InstallService(TestService(name)));
    if (byCommand) {
      const auto starter = SpawnProgram({IVL_SVC_PROGRAM, "start", name}, true);
      ASSERT_TRUE(starter);
      ASSERT_EQ(WaitProgram(*starter, 20000), 0);
    } else {
      ASSERT_TRUE(StartService(name));
    }
    ASSERT_EQ(WaitServiceSettled(name, 10000), SERVICE_RUNNING);
    const pid_t supervisor = ServiceSupervisorPid(name);
    ASSERT_GT(supervisor, 0);
    // A second start is refused, and the supervisor pid is unchanged, so no second supervisor was
    // added.
    EXPECT_FALSE(StartService(name));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    EXPECT_EQ(ServiceSupervisorPid(name), supervisor);

    const pid_t pid = TServiceTestEnv::ServicePid(name);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Done once the service runs again in a process other than the one killed.
    EXPECT_TRUE(TServiceTestEnv::WaitFor([&] {
      return QueryServiceState(name) == SERVICE_RUNNING && TServiceTestEnv::ServicePid(name) != pid;
    }));
    // The supervisor's report of the unstopped end is looked for in the service's output log.
    const std::string output = TServiceTestEnv::ReadFile(ServiceLogPath(name));
    EXPECT_NE(output.find("the service " + name +
                          " ended without being stopped (killed by signal 9 (SIGKILL))"),
              std::string::npos)
        << output;
    // The same supervisor restarted it; the kill did not replace the supervisor.
    EXPECT_EQ(ServiceSupervisorPid(name), supervisor);

    // A stop ends the service and its supervisor.
    uint32_t state = 0;
    ASSERT_TRUE(ControlService(name, SERVICE_CONTROL_STOP, state));
    EXPECT_EQ(WaitServiceSettled(name, 10000), SERVICE_STOPPED);
    // The supervisor ends on its own after the stop, so its disappearance is polled.
    EXPECT_TRUE(TServiceTestEnv::WaitFor([&] { return ServiceSupervisorPid(name) == 0; }));
  }
  ::unsetenv("IVL_EVENT_LOG");
}

// What a command writes to standard output and error, and its exit status.
std::pair<std::string, int> RunCommand(const std::string& command) {
  // RunCommand merges standard error into the pipe with "2>&1". The status is -1 when popen fails
  // or the command did not exit normally.
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {out, -1};
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = ::pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A stop while the supervisor waits to start a killed service again ends the supervision: the
// service stays stopped ("ivl-svc stop" reaches the supervisor though the service is not
// running), and the stop says it succeeded, since it did what it was asked.
TEST_F(ServiceRegistryTest, StopDuringTheRestartPauseLeavesTheServiceStopped) {
  ::setenv("IVL_EVENT_LOG", "stderr", 1);
  ASSERT_TRUE(InstallService(TestService("Paused")));
  ASSERT_TRUE(StartService("Paused"));
  const pid_t supervisor = ServiceSupervisorPid("Paused");
  ASSERT_GT(supervisor, 0);
  // Killed twice in a row: the supervisor then pauses two seconds before the next start, time
  // enough for the stop to come during the pause however loaded the machine is.
  for (const std::string pause : {"1000", "2000"}) {
    // Each round waits for the service to run again before killing it, then waits for the log line
    // announcing the pause that follows.
    ASSERT_TRUE(
        TServiceTestEnv::WaitFor([] { return QueryServiceState("Paused") == SERVICE_RUNNING; }));
    ASSERT_EQ(::kill(TServiceTestEnv::ServicePid("Paused"), SIGKILL), 0);
    ASSERT_TRUE(TServiceTestEnv::WaitFor([&] {
      return TServiceTestEnv::ReadFile(ServiceLogPath("Paused"))
                 .find("it is started again in " + pause + " ms") != std::string::npos;
    }));
  }
  const auto left = ServiceRestartPause("Paused");
  // More than half a second left means the stop below arrives while the supervisor is still
  // paused.
  ASSERT_TRUE(left && *left > std::chrono::milliseconds(500));
  // A snapshot of the program's log: if it is unchanged after the stop, no new start ran.
  const std::string startsBefore = Log();
  const auto [said, status] = RunCommand(std::string(IVL_SVC_PROGRAM) + " stop Paused");
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said, "The Test Paused service was stopped successfully.\n");
  // Once the supervisor is gone nothing can start the service again.
  EXPECT_EQ(ServiceSupervisorPid("Paused"), 0);
  EXPECT_EQ(QueryServiceState("Paused"), SERVICE_STOPPED);
  EXPECT_EQ(Log(), startsBefore);
  // A second stop finds nothing to stop, as ever.
  const auto [again, againStatus] = RunCommand(std::string(IVL_SVC_PROGRAM) + " stop Paused");
  // The second stop fails with status 1 and the message below.
  EXPECT_EQ(againStatus, 1);
  EXPECT_EQ(again, "System error 1062 has occurred.\nService not running.\n");
  // And a start afterwards works as ever.
  ASSERT_TRUE(StartService("Paused"));
  EXPECT_EQ(WaitServiceSettled("Paused", 10000), SERVICE_RUNNING);
  ::unsetenv("IVL_EVENT_LOG");
}

// "ivl-svc query" during the supervisor's pause before a restart tells that the service restarts
// and when, not that it is stopped; once it runs again, its usual line.
TEST_F(ServiceRegistryTest, QueryDuringTheRestartPauseSaysTheServiceRestarts) {
  ::setenv("IVL_EVENT_LOG", "stderr", 1);
  // Unlike RunCommand, this captures standard output only and ignores the exit status.
  const auto query = [] {
    std::string out;
    if (FILE* pipe = ::popen((std::string(IVL_SVC_PROGRAM) + " query Restarting").c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
      ::pclose(pipe);
    }
    return out;
  };
  ASSERT_TRUE(InstallService(TestService("Restarting")));
  ASSERT_TRUE(StartService("Restarting"));
  ASSERT_EQ(WaitServiceSettled("Restarting", 10000), SERVICE_RUNNING);
  EXPECT_EQ(query(), "Restarting 4 running\n");
  // Killed twice in a row: the second pause is two seconds, time enough to ask.
  for (const std::string pause : {"1000", "2000"}) {
    ASSERT_TRUE(TServiceTestEnv::WaitFor(
        [] { return QueryServiceState("Restarting") == SERVICE_RUNNING; }));
    const pid_t pid = TServiceTestEnv::ServicePid("Restarting");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(TServiceTestEnv::WaitFor([&] {
      return TServiceTestEnv::ReadFile(ServiceLogPath("Restarting"))
                 .find("it is started again in " + pause + " ms") != std::string::npos;
    }));
  }
  const std::string pausing = query();
  // Either line is accepted, since part of the two-second pause may already have passed when the
  // query runs.
  EXPECT_TRUE(pausing == "Restarting 1 stopped, restarting in 2 s\n" ||
              pausing == "Restarting 1 stopped, restarting in 1 s\n")
      << pausing;
  ASSERT_TRUE(
      TServiceTestEnv::WaitFor([] { return QueryServiceState("Restarting") == SERVICE_RUNNING; }));
  EXPECT_EQ(query(), "Restarting 4 running\n");
  ::unsetenv("IVL_EVENT_LOG");
}

TEST_F(ServiceRegistryTest, TerminateSignalStopsTheServiceThroughItsStopHandler) {
  ASSERT_TRUE(InstallService(TestService("Term")));
  ASSERT_TRUE(StartService("Term"));
  ASSERT_EQ(WaitServiceSettled("Term", 10000), SERVICE_RUNNING);
  // SIGTERM, unlike SIGKILL, lets the stop handler run, and the handler writes "stop" to the log.
  ASSERT_EQ(::kill(TServiceTestEnv::ServicePid("Term"), SIGTERM), 0);
  EXPECT_TRUE(
      TServiceTestEnv::WaitFor([] { return QueryServiceState("Term") == SERVICE_STOPPED; }));
  EXPECT_NE(Log().find("\nstop\n"), std::string::npos);
}

// Two shells with different settings must reach the same service, started with what was in
// effect at its install; without a system log, its errors land in its log file.
TEST_F(ServiceRegistryTest, StartsWithTheSettingsRecordedAtInstallAndKeepsItsErrorOutput) {
  // Captured before IVL_RUNTIME_DIR is changed below, so the checks and the restore use the
  // install-time folder.
  const std::string runtimeDir = RuntimeDir();
  ::setenv("IVL_TRACE", "/installed/trace", 1);
  ::setenv("IVL_EVENT_LOG", "stderr", 1);
  ASSERT_TRUE(InstallService(
      TestService("Env", {"--print-env", "IVL_TRACE", "--log-error", "drain failed here"})));
  const auto config = QueryServiceConfig("Env");
  ASSERT_TRUE(config);
  // IVL_TRACE and IVL_EVENT_LOG come from the installer's environment; the two folder entries are
  // recorded as they are in effect at install.
  const std::vector<std::string> expected{
      "IVL_TRACE=/installed/trace", "IVL_RUNTIME_DIR=" + runtimeDir,
      "IVL_SERVICE_DIR=" + ServiceDir(), "IVL_EVENT_LOG=stderr"};
  for (const std::string& entry : expected)
    EXPECT_NE(std::find(config->Environment.begin(), config->Environment.end(), entry),
              config->Environment.end())
        << entry;

  // Another shell: other settings, another runtime folder.
  ::setenv("IVL_TRACE", "/other/trace", 1);
  ::unsetenv("IVL_EVENT_LOG");
  ::setenv("IVL_RUNTIME_DIR", env_.Path("other-run").c_str(), 1);
  // The start runs under different variables, so the lines below show the recorded ones won.
  ASSERT_TRUE(StartService("Env"));
  EXPECT_EQ(WaitServiceSettled("Env", 10000), SERVICE_RUNNING);
  EXPECT_NE(Log().find("\nIVL_TRACE=/installed/trace\n"), std::string::npos) << Log();
  // The lock is in the runtime folder recorded at install.
  EXPECT_TRUE(std::filesystem::exists(runtimeDir + "/svc-env.lock"));
  // The other runtime folder was never created, so nothing in the start used it.
  EXPECT_FALSE(std::filesystem::exists(env_.Path("other-run")));
  const std::string output = TServiceTestEnv::ReadFile(ServiceLogPath("Env"));
  // The program's error line reaches its output file, prefixed with the program's name.
  EXPECT_NE(output.find("ivl_test_service["), std::string::npos) << output;
  EXPECT_NE(output.find("]: drain failed here\n"), std::string::npos) << output;

  uint32_t state = 0;
  EXPECT_TRUE(ControlService("Env", SERVICE_CONTROL_STOP, state));
  EXPECT_EQ(WaitServiceSettled("Env", 10000), SERVICE_STOPPED);
  EXPECT_NE(Log().find("\nstop\n"), std::string::npos);
  ::setenv("IVL_RUNTIME_DIR", runtimeDir.c_str(), 1);
  ::unsetenv("IVL_TRACE");
}

TEST_F(ServiceRegistryTest, HandlersThatFailLeaveTheServiceWhereItWas) {
  uint32_t state = 0;
  ASSERT_TRUE(InstallService(TestService("NoStart", {"--fail-start"})));
  ASSERT_TRUE(StartService("NoStart"));
  // StartService returns true once the program runs; the failing start handler then leaves it
  // stopped.
  EXPECT_EQ(WaitServiceSettled("NoStart", 10000), SERVICE_STOPPED);

  ASSERT_TRUE(InstallService(TestService("NoPause", {"--throw-on-pause"})));
  ASSERT_TRUE(StartService("NoPause"));
  ASSERT_EQ(WaitServiceSettled("NoPause", 10000), SERVICE_RUNNING);
  // The pause is accepted as SERVICE_PAUSE_PENDING; the handler throws, and the service settles
  // back to running.
  ASSERT_TRUE(ControlService("NoPause", SERVICE_CONTROL_PAUSE, state));
  EXPECT_EQ(state, SERVICE_PAUSE_PENDING);
  EXPECT_EQ(WaitServiceSettled("NoPause", 10000), SERVICE_RUNNING);

  ASSERT_TRUE(InstallService(TestService("Unpausable", {"--no-pause"})));
  ASSERT_TRUE(StartService("Unpausable"));
  ASSERT_EQ(WaitServiceSettled("Unpausable", 10000), SERVICE_RUNNING);
  // An unpausable service refuses a pause as a control it cannot accept.
  EXPECT_FALSE(ControlService("Unpausable", SERVICE_CONTROL_PAUSE, state));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  // An unknown control code is refused as an invalid parameter, and the service keeps running.
  EXPECT_FALSE(ControlService("Unpausable", 77, state));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(QueryServiceState("Unpausable"), SERVICE_RUNNING);
}

TEST_F(ServiceRegistryTest, ServiceThatRefusesToStopIsNotUninstalled) {
  ASSERT_TRUE(InstallService(TestService("Stubborn", {"--refuse-stop"})));
  ASSERT_TRUE(StartService("Stubborn"));
  ASSERT_EQ(WaitServiceSettled("Stubborn", 10000), SERVICE_RUNNING);
  // The service refuses to stop, so the uninstall times out; the config stays and the service
  // keeps running.
  EXPECT_FALSE(UninstallService("Stubborn"));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
  EXPECT_TRUE(QueryServiceConfig("Stubborn"));
  EXPECT_EQ(QueryServiceState("Stubborn"), SERVICE_RUNNING);

  // Once this file exists beside the log, the same uninstall succeeds.
  std::ofstream(LogPath() + ".allow-stop").put('y');
  EXPECT_TRUE(UninstallService("Stubborn"));
}

TEST_F(ServiceRegistryTest, ProgramThatCannotRunFailsTheStartAndReadsStopped) {
  // Install only checks that the program path is absolute, so a missing program is accepted. The
  // start then fails with ERROR_FILE_NOT_FOUND, and no lock is held.
  ASSERT_TRUE(InstallService({"Missing", "", "", {env_.Path("no-such-program")}}));
  EXPECT_FALSE(StartService("Missing"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(QueryServiceState("Missing"), SERVICE_STOPPED);
}

TEST_F(ServiceRegistryTest, RuntimeFilesAreForOwnerAndGroupOnly) {
  ASSERT_TRUE(InstallService(TestService("Perm")));
  ASSERT_TRUE(StartService("Perm"));
  ASSERT_EQ(WaitServiceSettled("Perm", 10000), SERVICE_RUNNING);
  // The lock file and the control socket are both owner and group only, and the runtime folder is
  // checked the same way below.
  for (const std::string& path : {ServiceLockPath("Perm"), ServiceControlPath("Perm")}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0660u) << path;
  }
  struct stat dir {};
  ASSERT_EQ(::stat(RuntimeDir().c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0770u);
}

}  // namespace
}  // namespace ivl
