/*
 * Tests the fatal-signal and terminate hooks, each case in a forked death-test child that first
 * sets a previous handler with SetPrevious and then calls Prepare, so the hooks save that handler
 * as the one to pass on to. With the log off, the child ends exactly as the previous handler
 * decides and neither the log nor a dump file appears. With the log on, the log gains the fault or
 * exception text, one module and heap section, and one "Heap ID" line per dump file.
 */
#include "core/diag/exception_hooks.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/diag/debug_log.h"
#include "core/diag/test_support.h"

namespace ivl {
namespace {

using testing::CountOf;
using testing::ReadFile;
using testing::TempDir;

// The hooks are process-wide, so each case runs in a forked death-test child that works in its
// own temporary folder: the debug log and the dump files land there.
class ExceptionHooks : public ::testing::Test {
 protected:
  // "fast" forks without re-running the program, so the child shares this fixture's dir and the
  // parent can inspect what the child wrote.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }

  // In the child: log into the folder, switch the log, install the hooks.
  void Prepare(bool logOn) const {
    // Dump files are created under relative names, so moving here puts them in dir where DumpFiles
    // counts them.
    std::filesystem::current_path(dir.path());
    SetDebugLogFileName(Log());
    SetDebugLogEnabled(logOn);
    InstallExceptionHooks();
  }
  std::string Log() const { return dir.File("debug.log"); }
  size_t DumpFiles() const {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      count += entry.path().extension() == ".dmp";
    return count;
  }
  bool NothingWritten() const { return DumpFiles() == 0 && !std::filesystem::exists(Log()); }

  TempDir dir;
};

// A distinct exit code shows the previous handler really ran.
[[noreturn]] void ExitWith42(int) { ::_exit(42); }

// An exception that no handler catches (the death test would catch one thrown in its statement).
template <typename Body>
void ThrowUncaught(Body body) {
  // The exception escapes the thread function, so std::terminate runs, which is TerminateHook once
  // installed.
  std::thread(body).join();
}

// Installed without SA_SIGINFO, so the hook passes the signal on through sa_handler.
void SetPrevious(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

TEST_F(ExceptionHooks, OffPassesSignalToPreviousHandlerAndWritesNothing) {
  EXPECT_EXIT(
      {
        SetPrevious(SIGILL, &ExitWith42);
        Prepare(false);
        raise(SIGILL);
      },
      ::testing::ExitedWithCode(42), "");
  EXPECT_TRUE(NothingWritten());
}

TEST_F(ExceptionHooks, OffKeepsDefaultAction) {
  EXPECT_EXIT(
      {
        SetPrevious(SIGABRT, SIG_DFL);
        Prepare(false);
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(
      {
        SetPrevious(SIGBUS, SIG_DFL);
        Prepare(false);
        raise(SIGBUS);  // sent, not a fault: the default action still follows
      },
      ::testing::KilledBySignal(SIGBUS), "");
  EXPECT_TRUE(NothingWritten());
}

// With the log on a report is still written, but the sent SIGFPE stays ignored and the child goes
// on to exit with 7.
TEST_F(ExceptionHooks, IgnoredSignalStaysIgnored) {
  EXPECT_EXIT(
      {
        SetPrevious(SIGFPE, SIG_IGN);
        Prepare(true);
        raise(SIGFPE);
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(ExceptionHooks, OffUncaughtExceptionTerminatesAsBefore) {
  EXPECT_EXIT(
      {
        SetPrevious(SIGABRT, SIG_DFL);
        Prepare(false);
        ThrowUncaught([] { throw std::runtime_error("boom"); });
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_TRUE(NothingWritten());
}

TEST_F(ExceptionHooks, OnFaultWritesRecordAndReport) {
  EXPECT_EXIT(
      {
        SetPrevious(SIGILL, &ExitWith42);
        Prepare(true);
        raise(SIGILL);
      },
      ::testing::ExitedWithCode(42), "");
  const std::string log = ReadFile(Log());
  // 4 is SIGILL's number on Linux, written as the record's code.
  EXPECT_NE(log.find(" Exception Code - 4\r\nException Flags - 0x"), std::string::npos);
  EXPECT_EQ(CountOf(log, "--- Modules ---\r\n"), 1u);
  EXPECT_EQ(CountOf(log, "--- Heap List ---\r\n"), 1u);
  EXPECT_GT(DumpFiles(), 0u);
  // Each dump file has exactly one "Heap ID" line in the log.
  EXPECT_EQ(CountOf(log, "Heap ID : 0x"), DumpFiles());
}

TEST_F(ExceptionHooks, OnUncaughtExceptionReportsClassAndMessageOnce) {
  EXPECT_EXIT(
      {
        SetPrevious(SIGABRT, SIG_DFL);
        Prepare(true);
        ThrowUncaught([] { throw std::runtime_error("boom"); });
      },
      ::testing::KilledBySignal(SIGABRT), "");
  const std::string log = ReadFile(Log());
  EXPECT_NE(log.find(" \r\nException\r\nClass Name : runtime_error\r\nExcept Addr : 0x"),
            std::string::npos);
  EXPECT_NE(log.find(" Excpetion Message : boom\r\n"), std::string::npos);
  // After the terminate report, the SIGABRT from the default terminate is skipped, so no second
  // report and no "Error Proc".
  EXPECT_EQ(CountOf(log, "--- Modules ---\r\n"),
            1u);  // the abort that follows adds no second report
  EXPECT_EQ(log.find("Error Proc"), std::string::npos);
}

TEST_F(ExceptionHooks, OnNonStandardExceptionIsNotExceptionObject) {
  EXPECT_EXIT(
      {
        SetPrevious(SIGABRT, SIG_DFL);
        Prepare(true);
        ThrowUncaught([] { throw 42; });
      },
      ::testing::KilledBySignal(SIGABRT), "");
  const std::string log = ReadFile(Log());
  // A thrown int is named by its type but has no what() to report.
  EXPECT_NE(log.find("Class Name : int\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Is Not Exception object\r\n"), std::string::npos);
}

TEST_F(ExceptionHooks, OnAbortWritesErrorProc) {
  EXPECT_EXIT(
      {
        SetPrevious(SIGABRT, SIG_DFL);
        Prepare(true);
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  const std::string log = ReadFile(Log());
  // A plain abort has no pending exception, so the signal hook writes "Error Proc" with SIGABRT's
  // Linux number 6.
  EXPECT_NE(log.find(" \r\nError Proc\r\nErrorCode : 6\r\nErrorAddr : 0x"), std::string::npos);
  EXPECT_EQ(CountOf(log, "--- Modules ---\r\n"), 1u);
}

TEST(ExceptionHookTexts, Table) {
  // 0x4010AB is padded to eight hex digits as 004010AB.
  EXPECT_EQ(ErrorProcText(216, 0x4010AB),
            "\r\nError Proc\r\nErrorCode : 216\r\nErrorAddr : 0x004010AB\r\n");
  EXPECT_EQ(UnhandledExceptionText("EAccessViolation", 0x10),
            "\r\nException\r\nClass Name : EAccessViolation\r\nExcept Addr : 0x00000010\r\n");
  EXPECT_EQ(ExceptionMessageText(std::make_exception_ptr(std::logic_error("bad"))),
            "Excpetion Message : bad\r\n");
  EXPECT_EQ(ExceptionMessageText(std::make_exception_ptr(3)), "Is Not Exception object\r\n");
  // An empty exception_ptr is treated like a non-standard exception.
  EXPECT_EQ(ExceptionMessageText(nullptr), "Is Not Exception object\r\n");
}

}  // namespace
}  // namespace ivl
