// The service program in processes of its own, installed and controlled through the registry,
// draining a segment this test process holds as a filter would.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/stream.h"
#include "platform/ipc/object_file.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/services/process_spawn.h"
#include "platform/services/service_lock.h"
#include "platform/services/service_paths.h"
#include "platform/services/service_registry.h"
#include "platform/services/service_test_env.h"
#include "service/drain_test_support.h"
#include "service/ironveil_agency.h"
#include "tests/support/case_name.h"

extern char** environ;

namespace ivl {
namespace {

using testing::DirectoryIsEmpty;
using testing::Record;
using testing::TFilterSide;
using testing::TServiceTestEnv;

class IronveilServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program folder of an installation: the service and ivl-svc side by side.
    std::filesystem::create_directories(AppDir());
    std::filesystem::copy_file(IVL_SERVICE_PROGRAM, Program());
    std::filesystem::copy_file(IVL_SVC_PROGRAM, AppDir() + "ivl-svc");
    ::setenv("IVL_DRAIN_INTERVAL_MS", "20", 1);
    ::setenv("IVL_TRACE", TracePath().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("IVL_DRAIN_INTERVAL_MS");
    ::unsetenv("IVL_EVENT_LOG");
    ::unsetenv("IVL_TRACE");
  }

  std::string AppDir() const { return env_.Path("app") + "/"; }
  std::string Program() const { return AppDir() + "IronveilService"; }
  std::string DbFile() const { return AppDir() + kAttackLogFileName; }
  std::string DbContents() const { return TServiceTestEnv::ReadFile(DbFile()); }
  std::string TracePath() const { return env_.Path("trace.log"); }
  std::string Trace() const { return TServiceTestEnv::ReadFile(TracePath()); }
  size_t TraceCount(const std::string& line) const {
    const std::string trace = Trace();
    size_t count = 0;
    for (size_t at = trace.find(line); at != std::string::npos; at = trace.find(line, at + 1))
      ++count;
    return count;
  }
  // Waits until the service has run N more drains than it had when called.
  bool WaitForTicks(size_t n) const {
    const size_t from = TraceCount("Event - tmrSaveLogFromMemoryTimer - Enter");
    return TServiceTestEnv::WaitFor(
        [&] { return TraceCount("Event - tmrSaveLogFromMemoryTimer - Enter") >= from + n; });
  }

  // Runs the program with its standard output and error in a pipe, read until every process
  // that holds the pipe has let go of it (the ivl-svc an install starts, too): exit code, output.
  std::pair<int, std::string> RunCaptured(const std::vector<std::string>& args) const {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {-1, ""};
    std::vector<std::string> strings{Program()};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[4096];
    while (spawned == 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd wait{out[0], POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) continue;
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    return {spawned == 0 ? WaitProgram(pid, 20000).value_or(-1) : -1, text};
  }

  int RunProgram(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{Program()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto pid = SpawnProgram(argv);
    if (!pid) return -1;
    return WaitProgram(*pid, 20000).value_or(-1);
  }

  // Runs the program with its standard error appended to logFile; its pid, or -1.
  static pid_t SpawnWithStderr(std::vector<std::string> strings, const std::string& logFile) {
    std::vector<char*> argv;
    for (auto& a : strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Ends a program a failed assertion left running (nothing when it has ended).
  struct EndProgram {
    pid_t pid;
    ~EndProgram() {
      // Still our child, not yet waited for: never a pid used again since.
      if (::waitpid(pid, nullptr, WNOHANG) == 0 && ::kill(pid, SIGKILL) == 0)
        WaitProgram(pid, 10000);
    }
  };

  void InstallAndStart() {
    ASSERT_TRUE(
        InstallService({kAgencyServiceName, kAgencyDisplayName, kAgencyDescription, {Program()}}));
    ASSERT_TRUE(StartService(kAgencyServiceName));
    ASSERT_EQ(WaitServiceSettled(kAgencyServiceName, 10000), SERVICE_RUNNING);
  }

  TServiceTestEnv env_;
};

TEST_F(IronveilServiceTest, InstallSwitchRegistersAndStartsItUninstallStopsAndRemovesIt) {
  // The ivl-svc beside the program supervises what it starts.
  ::unsetenv("IVL_SVC_PROGRAM");
  ::setenv("IVL_EVENT_LOG", "stderr", 1);
  ASSERT_EQ(RunProgram({"/INSTALL", "/SILENT"}), 0);
  const auto config = QueryServiceConfig(kAgencyServiceName);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->Name, "IronveilAgency");
  EXPECT_EQ(config->DisplayName, "Ironveil Agency");
  EXPECT_EQ(config->Description, "Corvane Ironveil Agency");
  EXPECT_EQ(config->CommandLine, std::vector<std::string>{Program()});
  // Started by "ivl-svc start", which the install ran without waiting.
  ASSERT_TRUE(TServiceTestEnv::WaitFor(
      [] { return QueryServiceState(kAgencyServiceName) == SERVICE_RUNNING; }));
  // Killed, it is logged and started again by its supervisor.
  ASSERT_TRUE(
      TServiceTestEnv::WaitFor([] { return ServiceSupervisorPid(kAgencyServiceName) > 0; }));
  const pid_t killed = TServiceTestEnv::ServicePid(kAgencyServiceName);
  ASSERT_GT(killed, 0);
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  ASSERT_TRUE(TServiceTestEnv::WaitFor([killed] {
    return QueryServiceState(kAgencyServiceName) == SERVICE_RUNNING &&
           TServiceTestEnv::ServicePid(kAgencyServiceName) != killed;
  }));
  const std::string output = TServiceTestEnv::ReadFile(ServiceLogPath(kAgencyServiceName));
  EXPECT_NE(
      output.find(
          "the service IronveilAgency ended without being stopped (killed by signal 9 (SIGKILL))"),
      std::string::npos)
      << output;

  // No filter holds the segment: the drains write nothing and leave nothing behind.
  ASSERT_TRUE(WaitForTicks(3));
  EXPECT_FALSE(std::filesystem::exists(DbFile()));

  uint32_t state = 0;
  ASSERT_TRUE(ControlService(kAgencyServiceName, SERVICE_CONTROL_PAUSE, state));
  EXPECT_EQ(WaitServiceSettled(kAgencyServiceName, 10000), SERVICE_PAUSED);
  ASSERT_TRUE(ControlService(kAgencyServiceName, SERVICE_CONTROL_CONTINUE, state));
  EXPECT_EQ(WaitServiceSettled(kAgencyServiceName, 10000), SERVICE_RUNNING);

  ASSERT_EQ(RunProgram({"-uninstall", "-silent"}), 0);
  EXPECT_FALSE(QueryServiceConfig(kAgencyServiceName));
  EXPECT_EQ(ReadServiceLockState(kAgencyServiceName), SERVICE_STOPPED);
  EXPECT_FALSE(std::filesystem::exists(DbFile()));
  // Stopped means no drain runs; the segment went with the last one.
  for (const auto& entry : std::filesystem::directory_iterator(RuntimeDir()))
    EXPECT_EQ(entry.path().filename().string().rfind("svc-", 0), 0u) << entry.path();

  const std::string trace = Trace();
  for (const char* line :
       {"Event - ServiceCreate - Enter", "Event - ServiceAfterInstall - Enter",
        "Event - ServiceStart - Enter", "Event - ServiceStart - Leave",
        "MMP NOT EXIST :sharedmmp Leave", "MMP EndAccess :sharedmmp",
        "Event - tmrSaveLogFromMemoryTimer - Leave", "Event - ServicePause - Enter",
        "Event - ServiceBeforeUninstall - Enter", "Event - ServiceStop - Enter"})
    EXPECT_NE(trace.find(line), std::string::npos) << line;
}

TEST_F(IronveilServiceTest, SilentInstallAndUninstallPrintNothing) {
  const auto [installed, installText] = RunCaptured({"/INSTALL", "/SILENT"});
  EXPECT_EQ(installed, 0);
  EXPECT_EQ(installText, "");
  EXPECT_EQ(QueryServiceState(kAgencyServiceName), SERVICE_RUNNING);
  const auto [removed, removeText] = RunCaptured({"/UNINSTALL", "/SILENT"});
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(removeText, "");
  EXPECT_FALSE(QueryServiceConfig(kAgencyServiceName));

  // Without the switch, what happened is said.
  const auto [again, text] = RunCaptured({"/INSTALL"});
  EXPECT_EQ(again, 0);
  EXPECT_NE(text.find("Service installed successfully"), std::string::npos) << text;
  EXPECT_NE(text.find("The Ironveil Agency service was started successfully."), std::string::npos)
      << text;
}

TEST_F(IronveilServiceTest, AGroupThatDoesNotExistIsRefusedWithTheReason) {
  ::setenv("IVL_GROUP", "no-such-group-here", 1);
  const auto [installed, text] = RunCaptured({"/INSTALL", "/SILENT"});
  ::unsetenv("IVL_GROUP");
  EXPECT_EQ(installed, 1);
  EXPECT_NE(text.find("IVL_GROUP names the group \"no-such-group-here\", which does not exist"),
            std::string::npos)
      << text;
  EXPECT_FALSE(QueryServiceConfig(kAgencyServiceName));
  // Installed with the group, then run with the name of none: the service does not start.
  ASSERT_TRUE(InstallService({kAgencyServiceName,
                              kAgencyDisplayName,
                              kAgencyDescription,
                              {Program()},
                              {"IVL_GROUP=no-such-group-here", "IVL_EVENT_LOG=stderr"}}));
  ASSERT_TRUE(StartService(kAgencyServiceName));
  EXPECT_EQ(WaitServiceSettled(kAgencyServiceName, 10000), SERVICE_STOPPED);
  const std::string log = TServiceTestEnv::ReadFile(ServiceLogPath(kAgencyServiceName));
  EXPECT_NE(log.find("cannot start: IVL_GROUP names the group \"no-such-group-here\""),
            std::string::npos)
      << log;
}

// Killed outright, the service is logged and started again within seconds by its supervisor
// (the systemd unit's process), and every record lands exactly once across the kill.
TEST_F(IronveilServiceTest, AKilledServiceIsLoggedAndBackWithinSecondsAndNoRecordIsLostOrDoubled) {
  ASSERT_TRUE(
      InstallService({kAgencyServiceName, kAgencyDisplayName, kAgencyDescription, {Program()}}));
  const std::string supervisorLog = env_.Path("supervisor.log");
  ::setenv("IVL_EVENT_LOG", "stderr", 1);
  pid_t supervisor =
      SpawnWithStderr({AppDir() + "ivl-svc", "supervise", kAgencyServiceName}, supervisorLog);
  ASSERT_GT(supervisor, 0);
  ::unsetenv("IVL_EVENT_LOG");
  struct EndSupervisor {
    pid_t& pid;
    ~EndSupervisor() {
      if (pid > 0 && ::kill(pid, SIGTERM) == 0) WaitProgram(pid, 10000);
    }
  } endSupervisor{supervisor};
  ASSERT_TRUE(TServiceTestEnv::WaitFor([] {
    return QueryServiceState(kAgencyServiceName) == SERVICE_RUNNING;
  })) << TServiceTestEnv::ReadFile(supervisorLog);

  TFilterSide filter;
  std::string expected;
  int n = 0;
  const auto append = [&](int count) {
    for (int i = 0; i < count; ++i, ++n) {
      const std::string record = Record(n);
      filter.Append(record);
      expected += record;
    }
  };
  append(50);
  const pid_t first = TServiceTestEnv::ServicePid(kAgencyServiceName);
  ASSERT_GT(first, 0);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  append(50);  // while it is down or coming back
  ASSERT_TRUE(TServiceTestEnv::WaitFor([&] {
    return QueryServiceState(kAgencyServiceName) == SERVICE_RUNNING &&
           TServiceTestEnv::ServicePid(kAgencyServiceName) != first;
  }));
  append(50);
  ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return DbContents().size() >= expected.size(); }));
  EXPECT_EQ(DbContents(), expected);
  EXPECT_NE(TServiceTestEnv::ReadFile(supervisorLog)
                .find("the service IronveilAgency ended without being stopped (killed by signal 9 "
                      "(SIGKILL))"),
            std::string::npos)
      << TServiceTestEnv::ReadFile(supervisorLog);

  // A stop ends the service and its supervisor.
  uint32_t state = 0;
  ASSERT_TRUE(ControlService(kAgencyServiceName, SERVICE_CONTROL_STOP, state));
  EXPECT_EQ(WaitProgram(supervisor, 10000).value_or(-1), 0);
  supervisor = -1;
  EXPECT_EQ(QueryServiceState(kAgencyServiceName), SERVICE_STOPPED);
}

TEST_F(IronveilServiceTest, RecordsOfFilterProcessesLandByteForByteInOrder) {
  InstallAndStart();
  TFilterSide filter;
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    const std::string record =
        Record(i, std::string(static_cast<size_t>(i) * 97, static_cast<char>('a' + i)));
    filter.Append(record);
    expected += record;
  }
  // A second filter process appends after this one's records.
  const pid_t child = ::fork();
  if (child == 0) {
    TFilterSide other;
    for (int i = 100; i < 110; ++i) other.Append(Record(i, "\x01\x7F\xFF"));
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int i = 100; i < 110; ++i) expected += Record(i, "\x01\x7F\xFF");

  ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return DbContents().size() >= expected.size(); }));
  EXPECT_EQ(DbContents(), expected);
  EXPECT_EQ(filter.Contents(), "");
}

// Filter processes append at once, each under the 500 ms mutex wait, while the service drains:
// every record lands exactly once, whole, and in each writer's order. The writers together
// write twice the segment, so some find it full and try again after a drain.
TEST_F(IronveilServiceTest, ConcurrentFilterProcessesLoseNothingWhileTheServiceDrains) {
  InstallAndStart();
  TFilterSide holder;  // keeps the segment between the writers' lives, as a loaded filter does
  constexpr int kWriters = 4;
  constexpr int kRecords = 400;
  const auto detail = [](int seq) {
    char text[16];
    std::snprintf(text, sizeof text, "seq=%06d", seq);
    return std::string(text);
  };

  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      TSharedMemoryStream stream(kIronveilMapFileName, kIronveilMapFileCapacity);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (int seq = 0; seq < kRecords; ++seq) {
        const std::string record = Record(w, detail(seq));
        const auto size = static_cast<int32_t>(record.size());
        for (;;) {
          if (std::chrono::steady_clock::now() > deadline) ::_exit(3);
          const uint8_t wait = stream.BeginAccess(500);
          if (wait != wrSignaled && wait != wrAbandoned) continue;
          const int32_t written = stream.Write(record.data(), size);
          stream.EndAccess();
          if (written == size) break;
          if (written != 0) ::_exit(4);
          // Full: the filter would drop the record; here it waits for the next drain.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    writers.push_back(pid);
  }
  for (const pid_t pid : writers) EXPECT_EQ(WaitProgram(pid, 90000).value_or(-1), 0);

  size_t expectedBytes = 0;
  for (int w = 0; w < kWriters; ++w) expectedBytes += Record(w, detail(0)).size() * kRecords;
  ASSERT_TRUE(
      TServiceTestEnv::WaitFor([&] { return DbContents().size() >= expectedBytes; }, 30000));
  const std::string contents = DbContents();
  ASSERT_EQ(contents.size(), expectedBytes);

  std::vector<int> next(kWriters, 0);
  for (size_t at = 0; at < contents.size();) {
    const size_t end = contents.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = contents.substr(at, end + 2 - at);
    at = end + 2;
    int writer = -1;
    int seq = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("10.0.0."), "10.0.0.%d", &writer), 1) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("seq="), "seq=%d", &seq), 1) << line;
    ASSERT_TRUE(writer >= 0 && writer < kWriters) << line;
    ASSERT_EQ(line, Record(writer, detail(seq))) << "whole";
    ASSERT_EQ(seq, next[static_cast<size_t>(writer)]) << "once and in order for writer " << writer;
    ++next[static_cast<size_t>(writer)];
  }
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[static_cast<size_t>(w)], kRecords);
  EXPECT_EQ(holder.Contents(), "");
}

TEST_F(IronveilServiceTest, LockedFileKeepsTheRecordsUntilATickCanAppend) {
  InstallAndStart();
  TFilterSide filter;
  {
    TFileStream console(DbFile(), fmCreate);
    filter.Append(Record(1));
    ASSERT_TRUE(WaitForTicks(3));
    EXPECT_EQ(filter.Contents(), Record(1));
    filter.Append(Record(2));
  }
  // A tick that copied the first record before the second came appends it alone once the file
  // is free, and the next tick the second.
  const std::string both = Record(1) + Record(2);
  ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return DbContents().size() >= both.size(); }));
  EXPECT_EQ(DbContents(), both);
  EXPECT_EQ(filter.Contents(), "");
}

TEST_F(IronveilServiceTest, PausedServiceKeepsTheRecordsUntilContinued) {
  InstallAndStart();
  uint32_t state = 0;
  ASSERT_TRUE(ControlService(kAgencyServiceName, SERVICE_CONTROL_PAUSE, state));
  ASSERT_EQ(WaitServiceSettled(kAgencyServiceName, 10000), SERVICE_PAUSED);
  TFilterSide filter;
  filter.Append(Record(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ten intervals
  EXPECT_EQ(filter.Contents(), Record(1));
  EXPECT_FALSE(std::filesystem::exists(DbFile()));

  ASSERT_TRUE(ControlService(kAgencyServiceName, SERVICE_CONTROL_CONTINUE, state));
  ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return !DbContents().empty(); }));
  EXPECT_EQ(DbContents(), Record(1));
  ASSERT_TRUE(ControlService(kAgencyServiceName, SERVICE_CONTROL_STOP, state));
  EXPECT_EQ(WaitServiceSettled(kAgencyServiceName, 10000), SERVICE_STOPPED);
}

TEST_F(IronveilServiceTest, UnknownSwitchPrintsTheUsageAndRunsNothing) {
  EXPECT_EQ(RunProgram({"/INSTAL"}), 2);
  EXPECT_EQ(RunProgram({"--foreground"}), 2);
  EXPECT_EQ(RunProgram({"/?"}), 0);
  EXPECT_EQ(TraceCount("Event - ServiceStart - Enter"), 0u);
  EXPECT_EQ(ReadServiceLockState(kAgencyServiceName), SERVICE_STOPPED);
}

// The real program killed again and again wherever it happens to be (starting, draining, holding
// the segment's mutex, idle) while records keep coming: each record lands exactly once, in order.
// The kills inside an append are the drain tests' (DrainKilledTest), at every step.
TEST_F(IronveilServiceTest, KilledAnywhereTheServiceStillMovesEveryRecordOnce) {
  ::setenv("IVL_DRAIN_INTERVAL_MS", "1", 1);
  ::unsetenv("IVL_TRACE");  // a drain every millisecond would fill it
  TFilterSide filter;
  std::mt19937 random(20261213);
  std::string expected;
  int next = 0;
  for (int round = 0; round < 40; ++round) {
    const auto pid = SpawnProgram({Program()});
    ASSERT_TRUE(pid);
    for (int i = 0; i < 5; ++i) {
      const std::string record = Record(next++);
      filter.Append(record);
      expected += record;
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    }
    ::kill(*pid, SIGKILL);
    ASSERT_TRUE(WaitProgram(*pid, 20000));
  }
  const auto pid = SpawnProgram({Program()});
  ASSERT_TRUE(pid);
  ASSERT_TRUE(TServiceTestEnv::WaitFor(
      [] { return ReadServiceLockState(kAgencyServiceName) == SERVICE_RUNNING; }));
  ::kill(*pid, SIGTERM);
  EXPECT_EQ(WaitProgram(*pid, 20000), std::optional<int>(0));
  EXPECT_EQ(DbContents(), expected);
  EXPECT_EQ(filter.Contents(), "");
  EXPECT_FALSE(std::filesystem::exists(DrainJournalPath(AppDir())));
}

// The running program drains a segment that is half full at once, a minute's interval or not.
TEST_F(IronveilServiceTest, HalfFullSegmentIsDrainedWithoutWaitingForTheInterval) {
  ::setenv("IVL_DRAIN_INTERVAL_MS", "600000", 1);
  const auto pid = SpawnProgram({Program()});
  ASSERT_TRUE(pid);
  ASSERT_TRUE(TServiceTestEnv::WaitFor(
      [] { return ReadServiceLockState(kAgencyServiceName) == SERVICE_RUNNING; }));
  TFilterSide filter;
  std::string records;
  for (int i = 0; records.size() < static_cast<size_t>(kIronveilMapFileCapacity) / 2; ++i) {
    records += Record(i);
    filter.Append(Record(i));
  }
  EXPECT_TRUE(TServiceTestEnv::WaitFor([&] { return DbContents() == records; }));
  EXPECT_EQ(TraceCount("Event - ServiceStop - Enter"), 0u) << "drained while running";
  ::kill(*pid, SIGTERM);
  EXPECT_EQ(WaitProgram(*pid, 20000), std::optional<int>(0));
  EXPECT_EQ(DbContents(), records);
}

// A writer stopped (SIGSTOP, a debugger) while it holds the segment's mutex: the drains wait
// with a limit and say who holds it, "ivl-svc stop" ends, and once the writer goes on and the
// service is back, every record lands once.
TEST_F(IronveilServiceTest, StopEndsWhileAStoppedWriterHoldsTheMutexAndNothingIsLost) {
  ::setenv("IVL_EVENT_LOG", "stderr", 1);
  InstallAndStart();
  ::unsetenv("IVL_EVENT_LOG");
  TFilterSide filter;
  filter.Append(Record(1));
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    TSharedMemoryStream stream(kIronveilMapFileName, kIronveilMapFileCapacity);
    if (stream.BeginAccess(5000) != wrSignaled) ::_exit(3);
    const std::string record = Record(2);
    stream.Write(record.data(), static_cast<int32_t>(record.size()));
    char c = 'L';
    if (::write(fromChild[1], &c, 1) != 1 || ::read(toChild[0], &c, 1) != 1) ::_exit(4);
    stream.EndAccess();
    ::_exit(0);
  }
  ASSERT_GT(writer, 0);
  char said = 0;
  ASSERT_EQ(::read(fromChild[0], &said, 1), 1);
  ASSERT_EQ(::kill(writer, SIGSTOP), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // drains find it held

  uint32_t state = 0;
  ASSERT_TRUE(ControlService(kAgencyServiceName, SERVICE_CONTROL_STOP, state));
  EXPECT_EQ(WaitServiceSettled(kAgencyServiceName, 15000), SERVICE_STOPPED)
      << "the stop waited for the stopped writer";
  const std::string log = TServiceTestEnv::ReadFile(ServiceLogPath(kAgencyServiceName));
  EXPECT_NE(log.find(fmt::format("The segment's mutex has been held by process {} (stopped) for ",
                                 writer)),
            std::string::npos)
      << log;

  ASSERT_EQ(::kill(writer, SIGCONT), 0);
  ASSERT_EQ(::write(toChild[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
  filter.Append(Record(3));
  ASSERT_TRUE(StartService(kAgencyServiceName));
  const std::string expected = Record(1) + Record(2) + Record(3);
  EXPECT_TRUE(TServiceTestEnv::WaitFor([&] { return DbContents().size() >= expected.size(); }));
  EXPECT_EQ(DbContents(), expected);
  ASSERT_TRUE(ControlService(kAgencyServiceName, SERVICE_CONTROL_STOP, state));
  EXPECT_EQ(WaitServiceSettled(kAgencyServiceName, 15000), SERVICE_STOPPED);
}

// What a damaged or hostile hand may leave in the segment's header.
struct BadHeader {
  const char* name;
  int32_t size;  // relative to the records' end; kKeep: as it is
  int32_t position;
  int32_t capacity;
  const char* reason;
};
constexpr int32_t kKeep = 0x7FFFFFFF;

void PrintTo(const BadHeader& c, std::ostream* os) { *os << c.name; }

class BadHeaderTest : public IronveilServiceTest,
                      public ::testing::WithParamInterface<BadHeader> {};

// A header out of range is logged and reset; the records it vouches for land once, and neither
// NUL bytes nor stale records reach the attack log.
TEST_P(BadHeaderTest, NeverReachesTheLog) {
  const BadHeader& c = GetParam();
  ::setenv("IVL_EVENT_LOG", "stderr", 1);
  TFilterSide filter;
  std::string expected;
  // Stale records past the data, as a drain leaves them behind.
  for (int i = 0; i < 20; ++i) filter.Append(Record(100 + i));
  filter.Clear();
  for (int i = 0; i < 20; ++i) {
    filter.Append(Record(i));
    expected += Record(i);
  }
  const auto end = static_cast<int32_t>(expected.size());
  filter.SetHeader(c.size == kKeep ? end : end + c.size,
                   c.position == kKeep ? end : end + c.position,
                   c.capacity == kKeep ? kIronveilMapFileCapacity : c.capacity);
  const std::string log = env_.Path("service.log");
  const pid_t pid = SpawnWithStderr({Program()}, log);
  ASSERT_GT(pid, 0);
  const EndProgram ender{pid};
  ASSERT_TRUE(TServiceTestEnv::WaitFor(
      [] { return ReadServiceLockState(kAgencyServiceName) == SERVICE_RUNNING; }));
  // The drain found the damage; a writer after it: its record follows the kept ones.
  ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return DbContents().size() >= expected.size(); }));
  filter.Append(Record(50));
  expected += Record(50);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitProgram(pid, 20000), std::optional<int>(0));
  ::unsetenv("IVL_EVENT_LOG");
  const std::string db = DbContents();
  EXPECT_EQ(db.find('\0'), std::string::npos) << "NUL bytes in the log";
  EXPECT_EQ(db, expected);
  EXPECT_NE(TServiceTestEnv::ReadFile(log).find(c.reason), std::string::npos)
      << TServiceTestEnv::ReadFile(log);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadHeaderTest,
    ::testing::Values(BadHeader{"NegativePosition", kKeep, -5000, kKeep, "was out of range (Size"},
                      BadHeader{"SizePastTheData", 16989, kKeep, kKeep, "Position"},
                      BadHeader{"SizeBeyondTheCapacity", 200000, kKeep, kKeep, "was out of range"},
                      BadHeader{"CapacityZero", kKeep, kKeep, 0, "Capacity 0 of 102400"}),
    ivl::testing::CaseName());

// The segment's file cut short while a filter and the service run: no process dies, the cut is
// logged, the records before it land, and the segment takes records again.
TEST_F(IronveilServiceTest, SegmentCutShortKillsNobodyAndIsLogged) {
  ::setenv("IVL_EVENT_LOG", "stderr", 1);
  TFilterSide filter;
  std::string kept;
  for (int i = 0; i < 20; ++i) {
    filter.Append(Record(i));
    if (i < 10) kept += Record(i);
  }
  // Cut inside the 11th record: the ten before it stay.
  ASSERT_EQ(::truncate(ObjectFilePath("map", kIronveilMapFileName).c_str(),
                       static_cast<off_t>(kMapStreamHeaderSize + kept.size() + 7)),
            0);
  const std::string log = env_.Path("service.log");
  const pid_t pid = SpawnWithStderr({Program()}, log);
  ASSERT_GT(pid, 0);
  const EndProgram ender{pid};
  ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return DbContents().size() >= kept.size(); }));
  // Cut to nothing while it runs: the next record finds it and writes into a whole segment.
  ASSERT_EQ(::truncate(ObjectFilePath("map", kIronveilMapFileName).c_str(), 0), 0);
  filter.Append(Record(30));
  ASSERT_TRUE(TServiceTestEnv::WaitFor(
      [&] { return DbContents().size() >= kept.size() + Record(30).size(); }));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitProgram(pid, 20000), std::optional<int>(0));
  ::unsetenv("IVL_EVENT_LOG");
  EXPECT_EQ(DbContents(), kept + Record(30));
  const std::string text = TServiceTestEnv::ReadFile(log);
  EXPECT_NE(text.find("was cut short to "), std::string::npos) << text;
}

// Writers appending at a steady pace from processes of their own, each record naming its writer
// and number; each writer says what it appended and tells the segment's damage in a file.
class PacedWriters {
 public:
  PacedWriters(int writers, int records, int perSecond, std::string detail,
               const std::string& damageFile) {
    for (int w = 0; w < writers; ++w) {
      int report[2];
      if (::pipe(report) != 0) return;
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(report[0]);
        {
          TSharedMemoryStream stream(kIronveilMapFileName, kIronveilMapFileCapacity);
          stream.OnDamage = [&damageFile](std::string_view text) {
            const int fd = ::open(damageFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            const std::string line = std::string(text) + "\n";
            if (fd >= 0 && ::write(fd, line.data(), line.size()) < 0) ::_exit(5);
            ::close(fd);
          };
          const auto start = std::chrono::steady_clock::now();
          for (int i = 0; i < records; ++i) {
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(int64_t{i} * 1000000 / perSecond));
            if (stream.AppendRecord(Record(Number(w, i), detail), 500) == TAppendResult::Appended)
              Mark(report[1], i);
          }
        }
        ::close(report[1]);
        ::_exit(0);
      }
      ::close(report[1]);
      pids_.push_back(pid);
      reports_.push_back(report[0]);
    }
  }
  ~PacedWriters() {
    for (const pid_t pid : pids_)
      if (::kill(pid, SIGKILL) == 0) WaitProgram(pid, 10000);
    for (const int fd : reports_) ::close(fd);
  }

  static int Number(int writer, int i) { return writer * 100000 + i; }

  // Waits for every writer: how many ended well (not killed by a signal, exit code 0), and the
  // numbers of the records they appended.
  std::pair<int, std::vector<int>> End() {
    std::vector<int> appended;
    int ended = 0;
    for (size_t w = 0; w < pids_.size(); ++w) {
      int32_t i = 0;
      while (::read(reports_[w], &i, sizeof i) == static_cast<ssize_t>(sizeof i))
        appended.push_back(Number(static_cast<int>(w), i));
      int status = 0;
      if (::waitpid(pids_[w], &status, 0) == pids_[w] && WIFEXITED(status) &&
          WEXITSTATUS(status) == 0)
        ++ended;
    }
    pids_.clear();
    return {ended, appended};
  }

 private:
  static void Mark(int fd, int32_t i) {
    if (::write(fd, &i, sizeof i) != static_cast<ssize_t>(sizeof i)) ::_exit(6);
  }

  std::vector<pid_t> pids_;
  std::vector<int> reports_;
};

// The numbers of the records in the attack log, and whether every line is a whole record.
std::pair<std::vector<int>, bool> RecordsIn(const std::string& log, const std::string& detail) {
  std::vector<int> numbers;
  bool whole = true;
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find("\r\n", at);
    if (end == std::string::npos) return {numbers, false};
    const std::string line = log.substr(at, end + 2 - at);
    at = end + 2;
    const size_t client = line.find("10.0.0.");
    const int n = client == std::string::npos ? -1 : std::atoi(line.c_str() + client + 7);
    if (n < 0 || line != Record(n, detail)) {
      whole = false;
      continue;
    }
    numbers.push_back(n);
  }
  return {numbers, whole};
}

// Sums the bytes the log says went: "N bytes of records from the cut on are gone", and "N bytes
// it could not vouch for were dropped" where a cut within a page zeroed records without a fault.
int64_t BytesTheCutsTook(const std::string& text) {
  int64_t sum = 0;
  for (const std::string tail : {" bytes of records from the cut on are gone",
                                 " bytes it could not vouch for were dropped"}) {
    for (size_t at = text.find(tail); at != std::string::npos; at = text.find(tail, at + 1)) {
      size_t from = at;
      while (from > 0 && std::isdigit(static_cast<unsigned char>(text[from - 1]))) --from;
      sum += std::atoll(text.c_str() + from);
    }
  }
  return sum;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The segment's file cut short again and again while four filter processes append long records
// at 2,000 a second and the service drains (before, writers died of SIGBUS and records went
// unlogged): nobody dies, every record lands once or is told gone by the cut that took it (in
// bytes, where the cut left the header that says how much there was), and a cut that took the
// header says that what it took cannot be known.
TEST_F(IronveilServiceTest, SegmentCutAgainAndAgainUnderLoadKillsNobodyAndWhatTheCutsTookIsLogged) {
  ::setenv("IVL_EVENT_LOG", "stderr", 1);
  TFilterSide holder;
  const std::string log = env_.Path("service.log");
  const std::string writersLog = env_.Path("writers.log");
  const pid_t service = SpawnWithStderr({Program()}, log);
  ASSERT_GT(service, 0);
  const EndProgram ender{service};
  ASSERT_TRUE(TServiceTestEnv::WaitFor(
      [] { return ReadServiceLockState(kAgencyServiceName) == SERVICE_RUNNING; }));
  const std::string detail = "/shop/item.asp?q=" + std::string(1500, 'u');
  const std::string path = ObjectFilePath("map", kIronveilMapFileName);
  const auto full = static_cast<off_t>(std::filesystem::file_size(path));
  ASSERT_GT(full, kMapStreamHeaderSize);
  std::mt19937 random(20261215);
  const auto cutRun = [&](bool header, int cuts) {
    PacedWriters writers(4, 1000, 500, detail, writersLog);
    for (int i = 0; i < cuts; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 30));
      const off_t to = header ? static_cast<off_t>(random() % kMapStreamHeaderSize)
                              : kMapStreamHeaderSize +
                                    static_cast<off_t>(random() % static_cast<uint32_t>(full - 12));
      EXPECT_EQ(::truncate(path.c_str(), to), 0);
    }
    return writers.End();
  };
  // Cuts that leave the header: what they took is told in bytes.
  const auto [ended, appended] = cutRun(false, 60);
  EXPECT_EQ(ended, 4) << "a writer died";
  holder.Append(Record(999999, detail));  // whoever comes next finds the last cut
  ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return holder.Contents().empty(); }));
  const auto [kept, whole] = RecordsIn(DbContents(), detail);
  EXPECT_TRUE(whole) << "a record in the log is not whole";
  std::vector<int> sorted = kept;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a record twice";
  size_t missing = 0;
  for (const int n : appended)
    if (!std::binary_search(sorted.begin(), sorted.end(), n)) ++missing;
  const std::string told = TServiceTestEnv::ReadFile(log) + TServiceTestEnv::ReadFile(writersLog);
  EXPECT_GT(Count(told, "was cut short to "), 0u) << told;
  const std::string headerTaken =
      "so how many bytes and attack records went with it cannot be known";
  EXPECT_EQ(Count(told, headerTaken), 0u) << told;
  EXPECT_LE(static_cast<int64_t>(missing * Record(0, detail).size()), BytesTheCutsTook(told))
      << missing << " of " << appended.size() << " records went without a word: " << told;

  // Cuts that take the header too: nobody dies, and the log says what it cannot know.
  const auto [endedAgain, appendedAgain] = cutRun(true, 30);
  EXPECT_EQ(endedAgain, 4) << "a writer died";
  EXPECT_GT(appendedAgain.size(), 0u);
  ::kill(service, SIGTERM);
  EXPECT_EQ(WaitProgram(service, 20000), std::optional<int>(0)) << "the service died";
  ::unsetenv("IVL_EVENT_LOG");
  const std::string toldAgain =
      TServiceTestEnv::ReadFile(log) + TServiceTestEnv::ReadFile(writersLog);
  EXPECT_GT(Count(toldAgain, headerTaken), 0u) << toldAgain;
  EXPECT_EQ(Count(toldAgain, " 0 bytes of records from the cut on are gone"), 0u) << toldAgain;
}

// The segment's mutex file cut to nothing while the service runs (before, the drain and every
// writer died of SIGBUS at their next lock): the drain makes it whole again and says so in its
// log, once; the records appended afterwards land.
TEST_F(IronveilServiceTest, SegmentMutexCutShortKillsNobodyAndIsLogged) {
  ::setenv("IVL_EVENT_LOG", "stderr", 1);
  TFilterSide filter;
  filter.Append(Record(1));
  const std::string log = env_.Path("service.log");
  const pid_t pid = SpawnWithStderr({Program()}, log);
  ASSERT_GT(pid, 0);
  const EndProgram ender{pid};
  ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return DbContents() == Record(1); }));
  const std::string mutexName = MapStreamMutexName(kIronveilMapFileName);
  ASSERT_EQ(::truncate(ObjectFilePath("mtx", mutexName).c_str(), 0), 0);
  const std::string told = fmt::format(
      "The mutex \"{}\" had its file cut short to 0 of its 56 bytes from outside the system; it "
      "was made whole again and whoever held it has lost it",
      mutexName);
  ASSERT_TRUE(TServiceTestEnv::WaitFor([&] {
    return TServiceTestEnv::ReadFile(log).find(told) != std::string::npos;
  })) << TServiceTestEnv::ReadFile(log);
  filter.Append(Record(2));
  ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return DbContents() == Record(1) + Record(2); }));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitProgram(pid, 20000), std::optional<int>(0));
  ::unsetenv("IVL_EVENT_LOG");
  const std::string text = TServiceTestEnv::ReadFile(log);
  EXPECT_EQ(text.find(told), text.rfind(told)) << "told once: " << text;
}

struct StopSignal {
  int number;
  const char* name;
};

void PrintTo(const StopSignal& s, std::ostream* os) { *os << s.name; }

class ServiceStopSignalTest : public IronveilServiceTest,
                              public ::testing::WithParamInterface<StopSignal> {};

// A stop by signal is a stop: the handler runs, with its last drain, and the program ends well.
TEST_P(ServiceStopSignalTest, SignalRunsTheStopWithALastDrain) {
  ::setenv("IVL_DRAIN_INTERVAL_MS", "600000", 1);  // only the stop's drain can move the record
  const auto pid = SpawnProgram({Program()});
  ASSERT_TRUE(pid);
  ASSERT_TRUE(TServiceTestEnv::WaitFor(
      [] { return ReadServiceLockState(kAgencyServiceName) == SERVICE_RUNNING; }));
  TFilterSide filter;
  filter.Append(Record(1));
  ASSERT_EQ(::kill(*pid, GetParam().number), 0);
  EXPECT_EQ(WaitProgram(*pid, 20000), std::optional<int>(0))
      << "ended by the signal instead of stopping";
  EXPECT_EQ(DbContents(), Record(1));
  EXPECT_EQ(filter.Contents(), "");
  EXPECT_EQ(TraceCount("Event - ServiceStop - Enter"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Signals, ServiceStopSignalTest,
                         ::testing::Values(StopSignal{SIGTERM, "SIGTERM"},
                                           StopSignal{SIGINT, "SIGINT"},
                                           StopSignal{SIGHUP, "SIGHUP"}),
                         ivl::testing::CaseName());

}  // namespace
}  // namespace ivl
