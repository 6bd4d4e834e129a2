/*
 * Tests the trace switch and sink: DebugOut neither writes nor formats its arguments while tracing
 * is off, lines reach a file or stderr with a line end added, and concurrent threads or forked
 * processes leave every line whole. The fixture cases switch the sink with SetTraceSink and write
 * into the fixture's TempDir, and TearDown switches tracing off so each case starts from off. The
 * DebugTraceEnvironment cases instead check, in a death-test child, that a fresh process takes its
 * sink from IVL_TRACE.
 */
#include "core/diag/debug_trace.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/diag/test_support.h"

namespace ivl {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Incremented by the formatter specialization below; a case resets it to zero before it counts.
int g_formatCount = 0;
struct Counted {};

}  // namespace
}  // namespace ivl

// Counts how often a trace argument is actually formatted.
template <>
struct fmt::formatter<ivl::Counted> : fmt::formatter<std::string_view> {
  // Each real formatting of a Counted adds one, so a count that does not move proves the format
  // call was skipped.
  auto format(ivl::Counted, fmt::format_context& context) const {
    ++ivl::g_formatCount;
    return fmt::formatter<std::string_view>::format("counted", context);
  }
};

namespace ivl {
namespace {

class DebugTrace : public ::testing::Test {
 protected:
  // Leaving a sink set would let the next case start with tracing on.
  void TearDown() override { SetTraceSink(""); }
  TempDir dir;
};

TEST_F(DebugTrace, OffWritesNothingAndFormatsNothing) {
  SetTraceSink("");
  EXPECT_FALSE(TraceEnabled());
  // Expected trace: off gives 0, a file sink gives 1, off again stays at 1.
  g_formatCount = 0;
  DebugOut("plain");
  DebugOut("value={}", Counted{});
  EXPECT_EQ(g_formatCount, 0);
  const std::string file = dir.File("trace.txt");
  SetTraceSink(file);
  DebugOut("value={}", Counted{});
  EXPECT_EQ(g_formatCount, 1);
  SetTraceSink("");
  DebugOut("after switching off");
  DebugOut("value={}", Counted{});
  EXPECT_EQ(g_formatCount, 1);
  // Only the line written while the file was the sink is there, with "\n" appended.
  EXPECT_EQ(ReadFile(file), "value=counted\n");
}

// A value that is no absolute path ("1", as a switch is written) traces to stderr and leaves no
// file in the current folder.
TEST_F(DebugTrace, NoAbsolutePathMeansStderr) {
  const std::filesystem::path before = std::filesystem::current_path();
  // The relative name "trace.txt" would create its file in the temp folder, where exists(sink)
  // looks.
  std::filesystem::current_path(dir.path());
  for (const char* sink : {"1", "trace.txt"}) {
    SCOPED_TRACE(sink);
    SetTraceSink(sink);
    EXPECT_TRUE(TraceEnabled());
    ::testing::internal::CaptureStderr();
    DebugOut("to stderr");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to stderr\n");
    EXPECT_FALSE(std::filesystem::exists(sink));
  }
  // The working folder is process-wide, so it is restored for the cases that follow.
  std::filesystem::current_path(before);
}

TEST_F(DebugTrace, StderrSink) {
  SetTraceSink("stderr");
  EXPECT_TRUE(TraceEnabled());
  ::testing::internal::CaptureStderr();
  DebugOut("to stderr");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to stderr\n");
}

TEST_F(DebugTrace, OnWritesTheLine) {
  const std::string file = dir.File("trace.txt");
  SetTraceSink(file);
  EXPECT_TRUE(TraceEnabled());
  DebugOut("GetFilterVersion has been called");
  DebugOut("ModulePath={}", "/opt/ivl/filter.so");
  // Raw non-ASCII bytes go through unchanged.
  DebugOut("\xE8\xB7\xAF\xE5\xBE\x91");
  EXPECT_EQ(ReadFile(file),
            "GetFilterVersion has been "
            "called\nModulePath=/opt/ivl/filter.so\n\xE8\xB7\xAF\xE5\xBE\x91\n");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The created trace file has permission bits 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DebugTrace, SwitchingSinksMovesLines) {
  const std::string first = dir.File("a.txt"), second = dir.File("b.txt");
  SetTraceSink(first);
  DebugOut("one");
  SetTraceSink(second);
  DebugOut("two");
  SetTraceSink(first);
  DebugOut("three");  // appended, not overwritten
  // Reopening the first file added "three" after "one".
  EXPECT_EQ(ReadFile(first), "one\nthree\n");
  EXPECT_EQ(ReadFile(second), "two\n");
}

TEST_F(DebugTrace, UnopenableSinkIsOff) {
  SetTraceSink(dir.File("missing/folder/trace.txt"));
  // A file inside a folder that does not exist cannot be opened, so tracing reports off and "lost"
  // is dropped.
  EXPECT_FALSE(TraceEnabled());
  DebugOut("lost");
}

// Each line holds its writer and index plus 150 copies of a letter picked by the writer (writer 2
// gives 'c'), so a torn or interleaved line no longer matches its rebuild.
std::string LineOf(int writer, int index) {
  std::ostringstream line;
  line << "writer " << writer << " line " << index << ' '
       << std::string(150, static_cast<char>('a' + writer % 26));
  return line.str();
}

void ExpectWholeLines(const std::string& content, int writers, int lines) {
  std::istringstream in(content);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    int writer = -1, index = -1;
    // A line whose prefix cannot be read back fails here; one with a damaged tail fails the
    // comparison below.
    ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d", &writer, &index), 2) << line;
    EXPECT_EQ(line, LineOf(writer, index));
    ++count;
  }
  // With 8 threads of 300 lines the file must hold exactly 2400 lines, so no line was lost or
  // split in two.
  EXPECT_EQ(count, writers * lines);
}

TEST_F(DebugTrace, ThreadsNeverSplitLines) {
  const std::string file = dir.File("trace.txt");
  SetTraceSink(file);
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) DebugOut(LineOf(t, i));
    });
  }
  for (auto& thread : threads) thread.join();
  ExpectWholeLines(ReadFile(file), kThreads, kLines);
}

TEST_F(DebugTrace, ProcessesNeverSplitLines) {
  const std::string file = dir.File("trace.txt");
  SetTraceSink(file);
  constexpr int kProcesses = 4, kLines = 300;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // The child inherits the parent's sink and state before setting its own.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      SetTraceSink(file);  // each process opens the file on its own
      for (int i = 0; i < kLines; ++i) DebugOut(LineOf(p, i));
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that failed an assertion or crashed shows up here rather than as a missing line.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ExpectWholeLines(ReadFile(file), kProcesses, kLines);
}

// A fresh process (the death test re-runs the program) reads IVL_TRACE anew.
TEST(DebugTraceEnvironment, SinkNamedByEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The re-run child keeps the parent's IVL_TRACE and makes no folder of its own.
  const bool inChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
  std::optional<TempDir> dir;
  std::string file;
  if (!inChild) {
    dir.emplace();
    file = dir->File("env.txt");
    ::setenv("IVL_TRACE", file.c_str(), 1);
  }
  // The child exits 0 only if it found the sink from IVL_TRACE; the parent then checks the line
  // reached the file.
  EXPECT_EXIT(
      {
        DebugOut("from the environment");
        std::exit(TraceEnabled() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  if (!inChild) {
    ::unsetenv("IVL_TRACE");
    EXPECT_EQ(ReadFile(file), "from the environment\n");
  }
}

TEST(DebugTraceEnvironment, NoEnvironmentMeansOff) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::unsetenv("IVL_TRACE");
  // With IVL_TRACE unset before the child starts, it must see tracing off.
  EXPECT_EXIT(std::exit(TraceEnabled() ? 1 : 0), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ivl
