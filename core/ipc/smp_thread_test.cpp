/*
 * Tests TSMPWriteFileThread, which appends the data given by SetData to a file while it holds the
 * named shared semaphore, and the log of its base TSMPThread. RunExecute runs the work on the
 * calling thread, while Start followed by WaitFor runs it on another thread. After every append,
 * whether it succeeds or fails, the semaphore count must be back at 1. Failures are written as a
 * time and thread prefix plus the stream's message. That line goes through the Memo, OnLog and
 * Synchronize hooks.
 */
#include "core/ipc/smp_thread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ipc/test_support.h"

namespace ivl {
namespace {

using testing::ForkChild;
using testing::TempRuntimeDir;
using testing::WaitChild;

constexpr const char* kSemaphore = "corvane ivl db file semaphore";

// Gives "<missing>" instead of throwing, so a test can assert with one EXPECT_EQ that a file was
// never created.
std::string FileText(const std::string& path) {
  try {
    return ReadWholeFile(path);
  } catch (const Exception&) {
    return "<missing>";
  }
}

// "yy-mm-dd hh:nn:ss - TID (<n>): Execute Except Code:" and the file stream's message.
bool IsFailedAppendLine(const std::string& line) {
  int fields[6];
  unsigned long tid = 0;
  int consumed = 0;
  // The conversion count excludes %n, so 7 means all seven numbers were read. If scanning stops
  // before %n, consumed stays 0 and the line is rejected.
  if (std::sscanf(line.c_str(), "%2d-%2d-%2d %2d:%2d:%2d - TID (%lu): %n", &fields[0], &fields[1],
                  &fields[2], &fields[3], &fields[4], &fields[5], &tid, &consumed) != 7 ||
      consumed == 0)
    return false;
  // %2d also accepts one digit or leading blanks, so fixed offsets pin the two-digit layout: in
  // "yy-mm-dd hh:nn:ss" the first '-' is at 2, the space at 8 and the first ':' at 11.
  if (line[2] != '-' || line[8] != ' ' || line[11] != ':') return false;
  const std::string expected = "Execute Except Code:Cannot create file ";
  // The message must start right after the prefix. The file name that follows it is not checked.
  return line.compare(static_cast<size_t>(consumed), expected.size(), expected) == 0;
}

class WriteFileThreadTest : public ::testing::Test {
 protected:
  TempRuntimeDir runtime_;
  // Declared after runtime_, so the temporary directory already exists when this path is built
  // from it.
  std::string file_ = runtime_.Base() + "/IVLTransDBFile.db";
};

TEST_F(WriteFileThreadTest, AppendsInOrderAndEmptyDataCreatesTheFile) {
  TSMPWriteFileThread writer(kSemaphore, file_);
  writer.SetData("");
  // Even empty data creates the file: FileText gives "" rather than "<missing>".
  writer.RunExecute();
  EXPECT_EQ(FileText(file_), "");

  writer.SetData("first|");
  writer.RunExecute();
  writer.SetData("second");
  writer.RunExecute();
  EXPECT_EQ(FileText(file_), "first|second");
  // A count of 1 after two appends means each append gave the semaphore back.
  EXPECT_EQ(writer.Semaphore()->Count(), 1) << "released after every append";
}

TEST_F(WriteFileThreadTest, DropsTheDataWhileAnotherProcessHoldsTheSemaphore) {
  TSMPWriteFileThread writer(kSemaphore, file_);
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  // The child opens the same named semaphore and takes it without waiting. It reports over ready,
  // then holds the semaphore until the parent writes to done. Exit codes 1 to 3 tell which step
  // failed.
  const pid_t child = ForkChild([&] {
    SemaphoreHandle semaphore;
    if (!CreateSharedSemaphore(semaphore, kSemaphore) || semaphore->Wait(0) != WaitResult::Signaled)
      return 1;
    char c = 'h';
    if (::write(ready[1], &c, 1) != 1 || ::read(done[0], &c, 1) != 1) return 2;
    return semaphore->Release() ? 0 : 3;
  });
  char c = 0;
  // Blocks until the child really holds the semaphore, so the append below cannot win the race.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  writer.SetData("lost");
  // The semaphore cannot be taken, so the data is dropped, not queued: the file is not even
  // created.
  writer.RunExecute();
  EXPECT_EQ(FileText(file_), "<missing>");
  ASSERT_EQ(::write(done[1], &c, 1), 1);
  // Exit code 0 means the child also released the semaphore cleanly.
  EXPECT_EQ(WaitChild(child), 0);

  writer.SetData("kept");
  writer.RunExecute();
  // Only "kept" is in the file, so the dropped "lost" never reappears later.
  EXPECT_EQ(FileText(file_), "kept");
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST_F(WriteFileThreadTest, FailedAppendIsLoggedWithThePrefixAndReleases) {
  // The directory does not exist, so creating the file fails and the error path runs.
  TSMPWriteFileThread writer(kSemaphore, runtime_.Base() + "/no/such/dir/log.db");
  std::vector<std::string> memo;
  int notified = 0;
  int synchronized = 0;
  writer.Memo = [&](const std::string& line) { memo.push_back(line); };
  writer.OnLog = [&] { ++notified; };
  // Runs the step inline while counting it, so the test sees that logging goes through Synchronize
  // exactly once.
  writer.Synchronize = [&](const std::function<void()>& step) {
    ++synchronized;
    step();
  };
  writer.SetData("x");
  writer.RunExecute();

  EXPECT_TRUE(IsFailedAppendLine(writer.LogText())) << writer.LogText();
  ASSERT_EQ(memo.size(), 1u);
  EXPECT_EQ(memo[0], writer.LogText());
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(synchronized, 1);
  // A count of 1, not 2, shows the failure path releases the semaphore just once.
  EXPECT_EQ(writer.Semaphore()->Count(), 1) << "released once, not twice";

  // The thread identifier in the prefix is the running thread's.
  writer.Start();
  // Start plus WaitFor runs the same failing append on another thread, adding a second memo line.
  writer.WaitFor();
  EXPECT_EQ(memo.size(), 2u);
  // Only the parts from "TID" on are compared, so the time stamps cannot make the lines differ.
  EXPECT_NE(memo[0].substr(memo[0].find("TID")), memo[1].substr(memo[1].find("TID")));
}

TEST_F(WriteFileThreadTest, ExclusiveFileHolderMakesTheAppendFail) {
  // The temporary stream writes "old" and is closed at the end of this statement, before holder
  // opens the file.
  std::ofstream(file_) << "old";
  // holder keeps the file open exclusively for the whole test, so the writer's open fails with
  // "Cannot open file" rather than "Cannot create file".
  TFileStream holder(file_, fmOpenRead | fmShareExclusive);
  TSMPWriteFileThread writer(kSemaphore, file_);
  writer.SetData("new");
  writer.RunExecute();
  EXPECT_NE(writer.LogText().find("Execute Except Code:Cannot open file"), std::string::npos)
      << writer.LogText();
  EXPECT_EQ(writer.Semaphore()->Count(), 1);
}

TEST(TSMPThreadLog, WithoutMemoNothingIsShown) {
  TempRuntimeDir runtime;
  TSMPThread thread(kSemaphore);
  int notified = 0;
  thread.OnLog = [&] { ++notified; };
  thread.Log("text");
  EXPECT_EQ(thread.LogText(), "text");
  // With no Memo set, Log only stores the text, and OnLog is not called.
  EXPECT_EQ(notified, 0);
}

}  // namespace
}  // namespace ivl
