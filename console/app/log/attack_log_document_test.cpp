// The page's file work against the real log-drain service code: the service appends under the
// same semaphore, in between the page's load and its save.
#include "console/app/log/attack_log_document.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/services/service_test_env.h"
#include "service/drain_test_support.h"
#include "service/ironveil_agency.h"

namespace ivl {
namespace {

using testing::Record;
using testing::TFilterSide;
using testing::TServiceTestEnv;

class AttackLogDocumentTest : public ::testing::Test {
 protected:
  AttackLogDocumentTest() {
    std::filesystem::create_directories(env_.Path("app"));
    // The trailing slash is needed because DbFile joins AppDir and the file name by plain
    // concatenation.
    options_.AppDir = env_.Path("app") + "/";
    options_.DbLockWaitMs = 5000;
  }
  std::string DbFile() const { return options_.AppDir + kAttackLogFileName; }
  std::string DbContents() const { return TServiceTestEnv::ReadFile(DbFile()); }
  void WriteDb(const std::string& bytes) const {
    std::ofstream(DbFile(), std::ios::binary | std::ios::trunc) << bytes;
  }
  // One drain of the service, as its timer runs it.
  void Drain() {
    TIronveilAgency agency(options_);
    // Any error the drain reports fails the running test instead of being lost.
    agency.OnError = [](std::string_view text) { ADD_FAILURE() << text; };
    agency.SaveLogFromMemory();
  }

  TServiceTestEnv env_;
  TAgencyOptions options_;
};

TEST_F(AttackLogDocumentTest, SaveKeepsWhatTheServiceAppendedAfterTheLoad) {
  TFilterSide filter;
  WriteDb(Record(1) + Record(2) + Record(3));
  TAttackLogDocument page(DbFile());
  page.Import();
  ASSERT_EQ(page.Log().Size(), 3u);

  // Record 7 reaches the file after the import, so it lies beyond the page's mark. Deleting row 1
  // (Record 2) and saving writes rows 1 and 3 and then those appended bytes, and the appended
  // record becomes the third row.
  filter.Append(Record(7));
  Drain();
  const size_t row2[] = {1};
  page.RemoveRows(row2);
  ASSERT_TRUE(page.Modified());
  const TLogSave save = page.Save();
  EXPECT_FALSE(save.NotLocked);
  EXPECT_EQ(save.AppendedRows, 1u);
  EXPECT_FALSE(page.Modified());
  EXPECT_EQ(DbContents(), Record(1) + Record(3) + Record(7));
  // The appended record is now a row like the others.
  ASSERT_EQ(page.Log().Size(), 3u);
  // Row 2, column 2 is the address of that appended record.
  EXPECT_EQ(page.Log().Column(2, 2), "10.0.0.7");

  // A second save neither loses nor repeats it; a later append follows it.
  filter.Append(Record(8));
  Drain();
  page.Save();
  EXPECT_EQ(DbContents(), Record(1) + Record(3) + Record(7) + Record(8));
  // Nothing was appended after the last save's mark, so both the file and the four rows stay the
  // same.
  page.Save();
  EXPECT_EQ(DbContents(), Record(1) + Record(3) + Record(7) + Record(8));
  EXPECT_EQ(page.Log().Size(), 4u);
}

TEST_F(AttackLogDocumentTest, AFileTheServiceMadeAfterAnEmptyLoadIsKeptWhole) {
  TFilterSide filter;
  TAttackLogDocument page(DbFile());
  const TLogLoad load = page.Import();
  // The file is missing, so AddLoad drops the read and the mark stays non-existent. Save then
  // treats the whole file the service made as appended, reading it from offset 0.
  EXPECT_TRUE(load.Missing);
  filter.Append(Record(1) + Record(2));
  Drain();
  page.Save();
  EXPECT_EQ(DbContents(), Record(1) + Record(2));
  EXPECT_EQ(page.Log().Size(), 2u);
}

TEST_F(AttackLogDocumentTest, AFailedWriteLeavesTheOldFileRowsAndFlag) {
  TFilterSide filter;
  WriteDb(Record(1) + Record(2));
  TAttackLogDocument page(DbFile());
  page.Import();
  page.RemoveRows(std::vector<size_t>{});
  // The drain puts three records in the file beyond the mark, so before holds five records.
  filter.Append(Record(3) + Record(4) + Record(5));
  Drain();
  const std::string before = DbContents();

  // A new file may hold only part of what is to be written: the disk is full.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // The limit is ten bytes short of the five records, so the temp file's write fails partway with
  // an error. Ignoring SIGXFSZ makes the process get that error instead of being killed.
  small.rlim_cur = before.size() - 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(page.Save(), Exception);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  // After the throw, the old file, the rows and the flag are all untouched.
  EXPECT_EQ(DbContents(), before);
  EXPECT_TRUE(page.Modified());
  EXPECT_EQ(page.Log().Size(), 2u);
  // Only the log file may remain in the folder; the partly written temp file must be gone.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(options_.AppDir))
    ++files;
  EXPECT_EQ(files, 1u) << "no half-written file is left beside the log";

  // The next save writes all of it.
  page.Save();
  // Rows 1 and 2 plus the three appended records rewrite the same bytes, and the appended three
  // join the rows.
  EXPECT_EQ(DbContents(), before);
  EXPECT_EQ(page.Log().Size(), 5u);
}

TEST_F(AttackLogDocumentTest, ReloadShowsTheFileAgainAndKeepsTheModifiedFlag) {
  WriteDb(Record(1) + Record(2) + "not a record\r\n");
  TAttackLogDocument page(DbFile());
  const TLogLoad first = page.Import();
  // The third line is rejected, so only two rows load.
  ASSERT_TRUE(first.Stats.FirstRejectedLine);
  page.RemoveAll();
  EXPECT_EQ(page.Log().Size(), 0u);
  EXPECT_TRUE(page.Modified());
  // Reload clears and imports but never touches the modified flag, so it stays set from RemoveAll.
  page.Reload();
  EXPECT_EQ(page.Log().Size(), 2u);
  EXPECT_TRUE(page.Modified());
}

TEST_F(AttackLogDocumentTest, SortThenSaveWritesInThatOrderAndDropsBadLines) {
  WriteDb(
      "www.b.test |<D>| 80 |<D>| 2009-03-05 |<D>| 10.0.0.2 |<D>| t |<D>| d |<D>| C04\r\n"
      "\r\n"
      "junk\r\n"
      "  www.a.test   |<D>| 8080 |<D>| 2009-03-04 10:00:00 |<D>| 10.0.0.1 |<D>| t |<D>| d |<D>| "
      "C05 |<D>| x\n");
  TAttackLogDocument page(DbFile());
  page.Import();
  // Column 1 is the time. The saved bytes show the rows reordered, fields trimmed and the bare
  // date padded. The eighth field, the blank line and the junk line are dropped, and every line
  // ends with CRLF.
  page.SortByColumn(1, true);
  page.Save();
  EXPECT_EQ(
      DbContents(),
      "www.a.test |<D>| 8080 |<D>| 2009-03-04 10:00:00 |<D>| 10.0.0.1 |<D>| t |<D>| d |<D>| C05\r\n"
      "www.b.test |<D>| 80 |<D>| 2009-03-05 00:00:00 |<D>| 10.0.0.2 |<D>| t |<D>| d |<D>| C04\r\n");
}

TEST_F(AttackLogDocumentTest, TheSavedFileKeepsTheModeTheServiceGaveIt) {
  WriteDb(Record(1));
  std::filesystem::permissions(DbFile(), std::filesystem::perms(0640));
  TAttackLogDocument page(DbFile());
  page.Import();
  // The replacement file takes the old file's mode, so 0640 survives the rename.
  page.Save();
  EXPECT_EQ(std::filesystem::status(DbFile()).permissions(), std::filesystem::perms(0640));
}

// A writer stopped (SIGSTOP, a debugger) while it holds the segment's mutex: the service's drains
// wait for it and give up, again and again, but the page's reads and writes never wait for it.
TEST_F(AttackLogDocumentTest, AStoppedWriterNeverKeepsThePageWaiting) {
  // Each drain waits three seconds for the segment, and the page loop below runs one second longer
  // than that wait.
  options_.SegmentWaitMs = 3000;
  TFilterSide filter;
  WriteDb(Record(0));
  filter.Append(Record(1));
  // One pipe tells the parent the child holds the segment; the other later lets the child finish.
  int toWriter[2];
  int fromWriter[2];
  ASSERT_EQ(::pipe(toWriter), 0);
  ASSERT_EQ(::pipe(fromWriter), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    // The child takes the segment, writes a record into it, reports 'L', and holds access until it
    // reads a byte. _exit skips the test framework's exit handlers, and codes 3 and 4 mark a
    // failed step.
    TSharedMemoryStream stream(kIronveilMapFileName, kIronveilMapFileCapacity);
    if (stream.BeginAccess(5000) != wrSignaled) ::_exit(3);
    const std::string record = Record(2);
    stream.Write(record.data(), static_cast<int32_t>(record.size()));
    char c = 'L';
    if (::write(fromWriter[1], &c, 1) != 1 || ::read(toWriter[0], &c, 1) != 1) ::_exit(4);
    stream.EndAccess();
    ::_exit(0);
  }
  ASSERT_GT(writer, 0);
  char said = 0;
  ASSERT_EQ(::read(fromWriter[0], &said, 1), 1);
  // Stopped while holding access, the child keeps every drain waiting.
  ASSERT_EQ(::kill(writer, SIGSTOP), 0);

  // The service drains on and on meanwhile, as its watch does.
  std::atomic<bool> stop{false};
  std::atomic<int> drains{0};
  std::thread service([&] {
    TIronveilAgency agency(options_);
    // Errors and timeouts are expected while the writer is stopped, so the loop swallows them and
    // counts the drain.
    agency.OnError = [](std::string_view) {};
    while (!stop) {
      try {
        agency.SaveLogFromMemory();
      } catch (const std::exception&) {
      }
      ++drains;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a drain waits for the writer
  TAttackLogDocument page(DbFile());
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(options_.SegmentWaitMs + 1000);
  int reads = 0;
  Clock::duration longest{};
  while (Clock::now() < until) {
    const auto start = Clock::now();
    // Each round reads and rewrites the file under the file semaphore. RemoveRows with no rows
    // only marks the page modified, and Reload clears first, so the row count never grows.
    const TLogLoad load = page.Reload();
    page.RemoveRows(std::vector<size_t>{});
    page.Save();
    longest = std::max(longest, Clock::now() - start);
    EXPECT_TRUE(load.Read()) << load.Error;
    ++reads;
  }
  // No round may take a second, though drains keep timing out behind the writer the whole time.
  EXPECT_LT(longest, std::chrono::seconds(1))
      << "the page waited "
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms after "
      << reads << " reads";
  EXPECT_EQ(page.Log().Size(), 1u) << "nothing moved while the writer holds the mutex";

  // Resuming the child and sending 'g' lets it end its access and exit with 0.
  ASSERT_EQ(::kill(writer, SIGCONT), 0);
  ASSERT_EQ(::write(toWriter[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  stop = true;
  service.join();
  EXPECT_GE(drains.load(), 1);
  // With the writer gone, one drain brings what waited into the file after Record 0.
  Drain();
  EXPECT_EQ(DbContents(), Record(0) + Record(1) + Record(2));
  for (int fd : {toWriter[0], toWriter[1], fromWriter[0], fromWriter[1]}) ::close(fd);
}

}  // namespace
}  // namespace ivl
