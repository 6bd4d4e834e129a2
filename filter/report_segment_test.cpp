// The filter's link to its segment when the segment cannot be had: records are counted lost and
// logged with the reason, and the segment is had again once it can be.
#include "filter/report_segment.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ipc/object_file.h"
#include "platform/ipc/runtime_dir.h"
#include "tests/support/file_text.h"
#include "tests/support/per_test_runtime_dir.h"

namespace ivl {
namespace {

TEST(ReportSegment, CountsRecordsLostWithoutASegmentAndLogsThemOnceHad) {
  const std::string good = ::getenv("IVL_RUNTIME_DIR");
  // A runtime directory below a plain file can never be created (a full file system alike).
  const std::string plain = good + ".plain";
  testing::WriteFile(plain, "x");
  ::setenv("IVL_RUNTIME_DIR", (plain + "/run").c_str(), 1);
  std::vector<std::string> log;
  {
    TReportSegment segment(kIronveilMapFileName, kIronveilMapFileCapacity,
                           [&](std::string_view text) { log.emplace_back(text); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("cannot be had"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("requests are still checked and blocked"), std::string::npos);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(segment.Append("r\r\n", 500), TAppendResult::Full);
    EXPECT_EQ(segment.LostWithoutSegment(), 3u);
    EXPECT_EQ(segment.Stream(), nullptr);

    ::setenv("IVL_RUNTIME_DIR", good.c_str(), 1);
    // Tried again at most once a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(segment.Append("kept\r\n", 500), TAppendResult::Appended);
    ASSERT_NE(segment.Stream(), nullptr);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("3 attack records were lost while the shared-memory segment"),
              std::string::npos)
        << log[1];
  }
  EXPECT_EQ(log.size(), 2u) << "nothing left to tell at the end";
  std::remove(plain.c_str());
}

// A process of the objects' group keeps a lock on the segment's file while the web host starts:
// requests are not held up, their records are counted lost and the log names the lock's holder.
TEST(ReportSegment, ALockKeptOnTheSegmentsFileHoldsUpNoRequestAndIsNamed) {
  TSharedMemoryStream service(kIronveilMapFileName, kIronveilMapFileCapacity);
  const std::string path = ObjectFilePath("map", kIronveilMapFileName);
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t locker = ::fork();
  if (locker == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) ::_exit(1);
    char c = 'l';
    if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(2);
    ::_exit(0);
  }
  ASSERT_GT(locker, 0);
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1);

  // A worker process of the host, in a child: a wait without an end fails the test.
  const pid_t worker = ::fork();
  if (worker == 0) {
    std::vector<std::string> log;
    TReportSegment segment(kIronveilMapFileName, kIronveilMapFileCapacity,
                           [&](std::string_view text) { log.emplace_back(text); });
    for (int i = 0; i < 3; ++i)
      if (segment.Append("r\r\n", 500) != TAppendResult::Full) ::_exit(1);
    if (segment.LostWithoutSegment() != 3 || log.size() != 1) ::_exit(2);
    if (log[0].find("cannot be had (File in use by another process (the lock on " + path +
                    " is held by process " + std::to_string(locker) + ")") == std::string::npos)
      ::_exit(3);
    ::_exit(0);
  }
  ASSERT_GT(worker, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = -1;
  while (::waitpid(worker, &status, WNOHANG) != worker &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!WIFEXITED(status)) {
    ::kill(worker, SIGKILL);
    ::waitpid(worker, nullptr, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the worker waited for the lock, or said otherwise: " << status;

  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ASSERT_EQ(::waitpid(locker, nullptr, 0), locker);
  TReportSegment segment(kIronveilMapFileName, kIronveilMapFileCapacity, nullptr);
  EXPECT_EQ(segment.Append("kept\r\n", 500), TAppendResult::Appended);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

}  // namespace
}  // namespace ivl
