#include "service/ironveil_agency.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/errno_text.h"
#include "core/base/stream.h"
#include "core/ipc/shared_semaphore.h"
#include "platform/ipc/object_file.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/services/service_test_env.h"
#include "service/drain_test_support.h"
#include "tests/support/case_name.h"

namespace ivl {
namespace {

using testing::DirectoryIsEmpty;
using testing::Record;
using testing::TFilterSide;
using testing::TServiceTestEnv;

// The filter's wait for the segment's mutex.
constexpr uint32_t kSlowDiskFilterWaitMs = 500;

class IronveilAgencyTest : public ::testing::Test {
 protected:
  IronveilAgencyTest() {
    std::filesystem::create_directories(env_.Path("app"));
    options_.AppDir = env_.Path("app") + "/";
    options_.DbLockWaitMs = 50;
  }
  std::string DbFile() const { return options_.AppDir + kAttackLogFileName; }
  bool DbFileExists() const { return std::filesystem::exists(DbFile()); }
  std::string DbContents() const { return TServiceTestEnv::ReadFile(DbFile()); }

  // An agency whose failed ticks are collected here.
  std::unique_ptr<TIronveilAgency> MakeAgency(int64_t intervalMs = 60000) {
    options_.DrainIntervalMs = intervalMs;
    auto agency = std::make_unique<TIronveilAgency>(options_);
    agency->OnError = [this](std::string_view text) {
      std::lock_guard lock(errorsMutex_);
      errors_.emplace_back(text);
    };
    return agency;
  }
  size_t ErrorCount() {
    std::lock_guard lock(errorsMutex_);
    return errors_.size();
  }

  TServiceTestEnv env_;
  TAgencyOptions options_;
  std::mutex errorsMutex_;
  std::vector<std::string> errors_;
};

TEST_F(IronveilAgencyTest, DrainWithoutAFilterLeavesNoFileAndNoSegment) {
  auto agency = MakeAgency();
  agency->tmrSaveLogFromMemoryTimer();
  EXPECT_EQ(ErrorCount(), 0u);
  EXPECT_FALSE(DbFileExists());
  EXPECT_TRUE(DirectoryIsEmpty(RuntimeDir()));
}

TEST_F(IronveilAgencyTest, DrainMovesTheRecordsByteForByteAndEmptiesTheSegment) {
  auto agency = MakeAgency();
  TFilterSide filter;
  agency->SaveLogFromMemory();
  EXPECT_TRUE(DbFileExists());  // held but empty: the file is created, nothing in it
  EXPECT_EQ(DbContents(), "");

  const std::string first =
      Record(1) + Record(2, std::string(2048, 'x')) + Record(3, "\xA5\x40\xA5\x41");
  filter.Append(Record(1));
  filter.Append(Record(2, std::string(2048, 'x')));
  filter.Append(Record(3, "\xA5\x40\xA5\x41"));
  agency->SaveLogFromMemory();
  EXPECT_EQ(DbContents(), first);
  EXPECT_EQ(filter.Contents(), "");
  EXPECT_EQ(filter.Position(), 0);

  filter.Append(Record(4));
  agency->SaveLogFromMemory();
  EXPECT_EQ(DbContents(), first + Record(4));
}

TEST_F(IronveilAgencyTest, LockedFileFailsTheTickAndKeepsTheRecordsForTheNext) {
  auto agency = MakeAgency();
  TFilterSide filter;
  filter.Append(Record(1));
  {
    TFileStream console(DbFile(), fmCreate);
    console.WriteBuffer(Record(0));
    agency->tmrSaveLogFromMemoryTimer();
    ASSERT_EQ(ErrorCount(), 1u);
    EXPECT_EQ(filter.Contents(), Record(1));
    filter.Append(Record(2));
  }
  agency->tmrSaveLogFromMemoryTimer();
  EXPECT_EQ(ErrorCount(), 1u);
  EXPECT_EQ(DbContents(), Record(0) + Record(1) + Record(2));
  EXPECT_EQ(filter.Contents(), "");
}

TEST_F(IronveilAgencyTest, ConsoleHoldingTheDbSemaphoreDefersTheAppend) {
  auto agency = MakeAgency();
  TFilterSide filter;
  filter.Append(Record(1));
  SemaphoreHandle console;
  ASSERT_TRUE(CreateSharedSemaphore(console, kDbFileSemaphore));
  ASSERT_EQ(console->Wait(0), WaitResult::Signaled);

  agency->tmrSaveLogFromMemoryTimer();
  EXPECT_EQ(ErrorCount(), 1u);
  EXPECT_FALSE(DbFileExists());
  EXPECT_EQ(filter.Contents(), Record(1));

  ASSERT_TRUE(console->Release());
  agency->tmrSaveLogFromMemoryTimer();
  EXPECT_EQ(ErrorCount(), 1u);
  EXPECT_EQ(DbContents(), Record(1));
}

TEST_F(IronveilAgencyTest, AppendCutShortLeavesNoPartOfARecordInTheFile) {
  auto agency = MakeAgency();
  TFilterSide filter;
  {
    TFileStream existing(DbFile(), fmCreate);
    existing.WriteBuffer(Record(0));
  }
  filter.Append(Record(1) + Record(2));

  // The file may grow by 10 bytes only: the write stops in the middle of the first record.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = Record(0).size() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  agency->tmrSaveLogFromMemoryTimer();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  EXPECT_EQ(ErrorCount(), 1u);
  EXPECT_EQ(DbContents(), Record(0));
  EXPECT_EQ(filter.Contents(), Record(1) + Record(2));
  agency->tmrSaveLogFromMemoryTimer();
  EXPECT_EQ(DbContents(), Record(0) + Record(1) + Record(2));
}

TEST_F(IronveilAgencyTest, TimerDrainsWhileRunningAndNotWhilePaused) {
  auto agency = MakeAgency(10);
  TFilterSide filter;
  EXPECT_FALSE(agency->DrainEnabled());
  ASSERT_TRUE(agency->ServiceStart());
  EXPECT_TRUE(agency->DrainEnabled());
  {
    // Ticks that fail are reported, and the ones after them still run.
    TFileStream console(DbFile(), fmCreate);
    filter.Append(Record(1));
    EXPECT_TRUE(TServiceTestEnv::WaitFor([&] { return ErrorCount() >= 2; }));
  }
  EXPECT_TRUE(TServiceTestEnv::WaitFor([&] { return DbContents() == Record(1); }));

  ASSERT_TRUE(agency->ServicePause());
  EXPECT_FALSE(agency->DrainEnabled());
  ASSERT_TRUE(agency->ServiceContinue());
  filter.Append(Record(2));
  EXPECT_TRUE(TServiceTestEnv::WaitFor([&] { return DbContents() == Record(1) + Record(2); }));
  ASSERT_TRUE(agency->ServiceStop());
  EXPECT_FALSE(agency->DrainEnabled());
}

TEST_F(IronveilAgencyTest, RecordsLeftByFiltersThatAreGoneAreDrained) {
  auto agency = MakeAgency();
  {
    TFilterSide filter;  // a web host that stops before the tick
    filter.Append(Record(1) + Record(2));
  }
  agency->tmrSaveLogFromMemoryTimer();
  EXPECT_EQ(ErrorCount(), 0u);
  EXPECT_EQ(DbContents(), Record(1) + Record(2));
  EXPECT_TRUE(DirectoryIsEmpty(RuntimeDir())) << "drained, the segment goes with its last holder";
}

TEST_F(IronveilAgencyTest, StopDrainsOneLastTime) {
  auto agency = MakeAgency();
  TFilterSide filter;
  ASSERT_TRUE(agency->ServiceStart());
  filter.Append(Record(1));
  ASSERT_TRUE(agency->ServiceStop());
  EXPECT_EQ(DbContents(), Record(1));
  EXPECT_EQ(filter.Contents(), "");
}

// The attack-log file's semaphore cut to nothing from outside: the drain mends it, and logs so
// once, as it does for the segment's mutex.
TEST_F(IronveilAgencyTest, TheDbSemaphoreCutShortIsMendedAndLoggedOnce) {
  options_.DrainWatchMs = 0;
  auto agency = MakeAgency();
  TFilterSide filter;
  ASSERT_TRUE(agency->ServiceStart());
  filter.Append(Record(1));
  ASSERT_EQ(::truncate(ObjectFilePath("sem", kDbFileSemaphore).c_str(), 0), 0);
  agency->tmrSaveLogFromMemoryTimer();
  filter.Append(Record(2));
  agency->tmrSaveLogFromMemoryTimer();
  EXPECT_EQ(DbContents(), Record(1) + Record(2));
  ASSERT_TRUE(agency->ServiceStop());
  std::lock_guard lock(errorsMutex_);
  ASSERT_EQ(errors_.size(), 1u) << (errors_.empty() ? "" : errors_.back());
  EXPECT_EQ(errors_[0].rfind(std::string("The semaphore \"") + kDbFileSemaphore +
                                 "\" had its file cut short to 0 of its ",
                             0),
            0u)
      << errors_[0];
  EXPECT_NE(errors_[0].find("it was made whole again"), std::string::npos) << errors_[0];
}

// A process of the objects' group keeps a lock on the segment's file (it has no business to):
// drains give up after a short wait and say who holds it, and a stop ends.
TEST_F(IronveilAgencyTest, ALockKeptOnTheSegmentsFileEndsEveryDrainAndTheStop) {
  options_.DrainWatchMs = 0;
  TFilterSide filter;
  filter.Append(Record(1));
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const std::string path = ObjectFilePath("map", kIronveilMapFileName);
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

  // In a child, so that a wait without an end fails the test instead of hanging it.
  const pid_t service = ::fork();
  if (service == 0) {
    auto agency = MakeAgency();
    agency->tmrSaveLogFromMemoryTimer();
    if (!agency->ServiceStart() || !agency->ServiceStop()) ::_exit(1);
    std::lock_guard lock(errorsMutex_);
    if (errors_.size() != 2) ::_exit(2);
    for (const std::string& error : errors_)
      if (error.find("File in use by another process (the lock on " + path +
                     " is held by process " + std::to_string(locker) + ")") == std::string::npos)
        ::_exit(3);
    ::_exit(0);
  }
  ASSERT_GT(service, 0);
  EXPECT_TRUE(TServiceTestEnv::WaitFor([&] {
    int status = 0;
    if (::waitpid(service, &status, WNOHANG) != service) return false;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return true;
  })) << "the drain or the stop waited for the lock";
  ::kill(service, SIGKILL);

  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(locker, &status, 0), locker);
  auto agency = MakeAgency();
  agency->tmrSaveLogFromMemoryTimer();
  EXPECT_EQ(ErrorCount(), 0u);
  EXPECT_EQ(DbContents(), Record(1));
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

// The append runs with the segment's mutex free: a filter reporting while the disk is slow
// appends at once instead of dropping its record after its 500 ms wait, and its record is
// drained exactly once, by the next drain.
TEST_F(IronveilAgencyTest, SlowAppendNeverKeepsAFilterWaiting) {
  auto agency = MakeAgency();
  TFilterSide filter;
  filter.Append(Record(1));
  TSharedMemoryStream worker(kIronveilMapFileName, kIronveilMapFileCapacity);
  std::promise<void> appending;
  std::promise<TAppendResult> reported;
  agency->OnDrainStep = [&](std::string_view step) {
    if (step != "journal written") return;
    // The append is held up until the filter has reported: as slow as the filter's wait allows.
    appending.set_value();
    reported.get_future().wait();
  };
  std::thread drain([&] { agency->tmrSaveLogFromMemoryTimer(); });
  appending.get_future().wait();
  const std::string second = Record(2);
  const TAppendResult result = worker.AppendRecord(second, kSlowDiskFilterWaitMs);
  reported.set_value(result);
  drain.join();
  EXPECT_EQ(result, TAppendResult::Appended);
  EXPECT_EQ(ErrorCount(), 0u);
  EXPECT_EQ(DbContents(), Record(1));
  EXPECT_EQ(filter.Contents(), Record(2))
      << "appended behind the moved records, kept for the next drain";

  agency->OnDrainStep = nullptr;
  agency->tmrSaveLogFromMemoryTimer();
  EXPECT_EQ(DbContents(), Record(1) + Record(2));
  EXPECT_EQ(filter.Contents(), "");
  EXPECT_FALSE(worker.LostRecords().Any());
}

// What writers could not append is logged by the next drain, once, with the reasons.
TEST_F(IronveilAgencyTest, LostRecordsAreLoggedOncePerDrainWithTheirReasons) {
  auto agency = MakeAgency();
  TFilterSide filter;
  TSharedMemoryStream worker(kIronveilMapFileName, kIronveilMapFileCapacity);
  std::string kept;
  while (kept.size() + Record(0).size() <= static_cast<size_t>(kIronveilMapFileCapacity))
    kept += Record(0);
  filter.Append(kept);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(worker.AppendRecord(Record(1), 500), TAppendResult::Full);
  worker.CountLost(TLostReason::Busy);

  agency->tmrSaveLogFromMemoryTimer();
  ASSERT_EQ(ErrorCount(), 1u);
  EXPECT_EQ(
      errors_[0],
      "4 attack records were lost: 3 found the shared-memory segment full, 1 found its mutex busy "
      "for the writer's whole wait");
  EXPECT_EQ(DbContents(), kept);
  agency->tmrSaveLogFromMemoryTimer();
  EXPECT_EQ(ErrorCount(), 1u) << "each loss is logged once";
  EXPECT_FALSE(worker.LostRecords().Any());
}

struct LostTextCase {
  const char* name;
  TLostRecords lost;
  const char* text;
};

TEST(LostRecordsText, NamesTheCountAndEachReason) {
  const LostTextCase cases[] = {
      {"none", {0, 0}, ""},
      {"one full", {1, 0}, "1 attack record was lost: 1 found the shared-memory segment full"},
      {"busy",
       {0, 2},
       "2 attack records were lost: 2 found its mutex busy for the writer's whole wait"},
      // What writers hold back past the ceiling comes in a later line: this one is exact.
      {"at the ceiling",
       {kLostRecordsCeiling, 5},
       "65540 attack records were lost: 65535 found the shared-memory segment full, "
       "5 found its mutex busy for the writer's whole wait"},
  };
  for (const auto& c : cases) EXPECT_EQ(LostRecordsText(c.lost), c.text) << c.name;
}

// A drain that cannot write says why, in the system's words, and keeps the records for the
// next drain, which moves them once the file can grow again.
struct WriteFailureCase {
  const char* name;
  size_t sizeLimit;     // of any file the process writes (RLIMIT_FSIZE), beyond what the log holds
  const char* message;  // how the error begins
  const char* undone = "";  // how it ends: what of a failed append it cut off the log again
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class DrainWriteFailureTest : public IronveilAgencyTest,
                              public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(DrainWriteFailureTest, LogsTheSystemsReasonAndDrainsOnceWritesWork) {
  const WriteFailureCase& c = GetParam();
  auto agency = MakeAgency();
  TFilterSide filter;
  {
    TFileStream existing(DbFile(), fmCreate);
    existing.WriteBuffer(Record(0));
  }
  filter.Append(Record(1) + Record(2));
  // A running console keeps the file semaphore in being: the drain only opens it.
  SemaphoreHandle console;
  ASSERT_TRUE(CreateSharedSemaphore(console, kDbFileSemaphore));

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = c.sizeLimit == 0 ? 0 : Record(0).size() + c.sizeLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  agency->tmrSaveLogFromMemoryTimer();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  ASSERT_EQ(ErrorCount(), 1u);
  EXPECT_EQ(errors_[0].rfind(c.message, 0), 0u) << errors_[0];
  EXPECT_NE(errors_[0].find(std::string(": ") + ErrnoText(EFBIG)), std::string::npos) << errors_[0];
  EXPECT_TRUE(errors_[0].ends_with(c.undone)) << errors_[0];
  EXPECT_EQ(DbContents(), Record(0));
  EXPECT_EQ(filter.Contents(), Record(1) + Record(2));
  EXPECT_FALSE(std::filesystem::exists(DrainJournalPath(options_.AppDir)));

  agency->tmrSaveLogFromMemoryTimer();
  EXPECT_EQ(ErrorCount(), 1u);
  EXPECT_EQ(DbContents(), Record(0) + Record(1) + Record(2));
  EXPECT_EQ(filter.Contents(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, DrainWriteFailureTest,
                         ::testing::Values(WriteFailureCase{"JournalCannotBeWritten", 0,
                                                            "Cannot write the drain journal: "},
                                           // Room for the journal (its head line and the two
                                           // records), not for both records in the log.
                                           WriteFailureCase{
                                               "LogCannotGrow", 200,
                                               "Cannot append to the attack-log file ",
                                               "; the 200 bytes of them that reached the file "
                                               "were removed again"}),
                         ivl::testing::CaseName());

// A runtime folder with no room left (a small tmpfs, filled up): the drain's line names the
// segment's file and what the service was doing, not only the system's words. Needs root to
// mount; skipped otherwise.
TEST_F(IronveilAgencyTest, FullRuntimeFolderIsToldWithTheFileAndWhatFailed) {
  const std::string run = RuntimeDir();
  std::filesystem::create_directories(run);
  if (::mount("tmpfs", run.c_str(), "tmpfs", 0, "size=256k,mode=0770") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{run};
  {
    const int fd = ::open((run + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  auto agency = MakeAgency();
  agency->tmrSaveLogFromMemoryTimer();
  ASSERT_EQ(ErrorCount(), 1u);
  EXPECT_EQ(errors_[0], "Cannot open the shared-memory segment " +
                            std::string(kIronveilMapFileName) + " (file " +
                            ObjectFilePath("map", kIronveilMapFileName) +
                            ") to drain it: There is not enough space on the disk");
  ASSERT_EQ(::unlink((run + "/filler").c_str()), 0);
  agency->tmrSaveLogFromMemoryTimer();
  EXPECT_EQ(ErrorCount(), 1u) << errors_.back();
}

// Half full, the segment is drained at once, not a minute later.
TEST_F(IronveilAgencyTest, WatchDrainsASegmentPastHalfFullWithoutWaitingForTheInterval) {
  auto agency = MakeAgency(600000);
  TFilterSide filter;
  ASSERT_TRUE(agency->ServiceStart());
  std::string records;
  for (int i = 0; records.size() < static_cast<size_t>(kIronveilMapFileCapacity) / 2; ++i) {
    records += Record(i);
    filter.Append(Record(i));
  }
  EXPECT_TRUE(TServiceTestEnv::WaitFor([&] { return DbContents().size() >= records.size(); }));
  EXPECT_EQ(DbContents().substr(0, records.size()), records);
  ASSERT_TRUE(agency->ServiceStop());
  EXPECT_EQ(DbContents(), records);
  EXPECT_EQ(ErrorCount(), 0u);
}

// The writer whose record takes the segment past half full wakes the service, which drains at
// once: not at its next look (a minute away here), and not before the mark.
TEST_F(IronveilAgencyTest, TheWriterThatPassesHalfFullWakesTheDrain) {
  options_.DrainWatchMs = 60000;
  options_.DrainWatchRestMs = 60000;
  auto agency = MakeAgency(600000);
  TFilterSide filter;
  ASSERT_TRUE(agency->ServiceStart());
  std::string records;
  int n = 0;
  while (records.size() + Record(n).size() < static_cast<size_t>(kIronveilMapFileCapacity) / 2) {
    records += Record(n);
    filter.Append(Record(n++));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(DbFileExists()) << "drained before the mark";
  records += Record(n);
  filter.Append(Record(n));
  // The next look is a minute away: a drain within a third of that came from the wake, however
  // slowly a busy machine runs it.
  EXPECT_TRUE(TServiceTestEnv::WaitFor([&] { return DbContents() == records; }, 20000))
      << DbContents().size() << " of " << records.size() << " bytes";
  EXPECT_EQ(filter.Contents(), "");
  ASSERT_TRUE(agency->ServiceStop());
  EXPECT_EQ(DbContents(), records);
  EXPECT_EQ(ErrorCount(), 0u);
}

// Lost records make the watch drain too, so that they are logged at once.
TEST_F(IronveilAgencyTest, WatchReportsLostRecordsWithoutWaitingForTheInterval) {
  auto agency = MakeAgency(600000);
  TFilterSide filter;
  TSharedMemoryStream worker(kIronveilMapFileName, kIronveilMapFileCapacity);
  ASSERT_TRUE(agency->ServiceStart());
  worker.CountLost(TLostReason::Busy);
  EXPECT_TRUE(TServiceTestEnv::WaitFor([&] { return ErrorCount() >= 1; }));
  ASSERT_TRUE(agency->ServiceStop());
  ASSERT_EQ(ErrorCount(), 1u);
  EXPECT_EQ(errors_[0],
            "1 attack record was lost: 1 found its mutex busy for the writer's whole wait");
}

// A drain the watch starts that fails is tried again, without a line per try, and once the file
// can be written the records are moved.
TEST_F(IronveilAgencyTest, WatchRetriesAFailedDrainQuietlyUntilItWorks) {
  options_.WatchRetryFirstMs = 20;
  auto agency = MakeAgency(600000);
  TFilterSide filter;
  std::string records;
  for (int i = 0; records.size() < static_cast<size_t>(kIronveilMapFileCapacity) / 2; ++i) {
    records += Record(i);
    filter.Append(Record(i));
  }
  std::atomic<int> tries{0};
  agency->OnDrainStep = [&](std::string_view step) {
    if (step == "journal written") ++tries;
  };
  {
    TFileStream console(DbFile(), fmCreate);  // holds the file exclusively
    ASSERT_TRUE(agency->ServiceStart());
    // The first try, and two more (after 20 ms, then 40 ms), failing the same way each time.
    ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return tries >= 3; }));
    EXPECT_EQ(ErrorCount(), 1u) << "the same failure is not logged on every try";
  }
  EXPECT_TRUE(TServiceTestEnv::WaitFor([&] { return DbContents() == records; }));
  ASSERT_TRUE(agency->ServiceStop());
  EXPECT_EQ(filter.Contents(), "");
}

// A drain killed at a step, and what the segment and the web host do before the next drain.
struct KillCase {
  const char* name;
  const char* step;
  bool partialAppend;        // the kill lands in the middle of the append
  bool filterRestarts;       // every filter lets go of the segment before the next drain
  bool consoleRuns = false;  // a console keeps the attack-log file's semaphore open throughout
};

void PrintTo(const KillCase& c, std::ostream* os) {
  *os << c.step << (c.partialAppend ? " mid-append" : "")
      << (c.filterRestarts ? ", filter restarted" : "")
      << (c.consoleRuns ? ", console running" : "");
}

class DrainKilledTest : public IronveilAgencyTest,
                        public ::testing::WithParamInterface<KillCase> {};

// Every record reaches the file exactly once, wherever the drain died.
TEST_P(DrainKilledTest, NextDrainMovesEveryRecordExactlyOnce) {
  const KillCase c = GetParam();
  {
    TFileStream existing(DbFile(), fmCreate);
    existing.WriteBuffer(Record(0));
  }
  auto filter = std::make_unique<TFilterSide>();
  filter->Append(Record(1) + Record(2));
  // The killed drain holds the semaphore; with a console keeping it open it outlives the kill.
  SemaphoreHandle console;
  if (c.consoleRuns) {
    ASSERT_TRUE(CreateSharedSemaphore(console, kDbFileSemaphore));
  }

  const std::string dbFile = DbFile();
  const TAgencyOptions options = options_;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TIronveilAgency doomed(options);
    doomed.OnDrainStep = [&](std::string_view step) {
      if (step != c.step) return;
      if (c.partialAppend) {
        TFileStream log(dbFile, fmOpenReadWrite);
        log.Seek(0, soEnd);
        log.WriteBuffer(Record(1).substr(0, 20));
      }
      ::raise(SIGKILL);
    };
    try {
      doomed.SaveLogFromMemory();
    } catch (...) {
    }
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the drain did not reach " << c.step;

  if (c.filterRestarts) {
    filter.reset();
    filter = std::make_unique<TFilterSide>();
  }
  filter->Append(Record(3));  // the mutex may be abandoned: the filter writes all the same
  if (c.filterRestarts) filter.reset();
  auto agency = MakeAgency();
  agency->tmrSaveLogFromMemoryTimer();
  // An append that was not committed is cut back, and the log says what went.
  const std::string undone = c.partialAppend                          ? "(part of an attack record)"
                             : std::string_view(c.step) == "appended" ? "(2 attack records)"
                                                                      : "";
  if (undone.empty()) {
    EXPECT_EQ(ErrorCount(), 0u) << (errors_.empty() ? "" : errors_.front());
  } else {
    ASSERT_EQ(ErrorCount(), 1u);
    EXPECT_EQ(errors_[0].rfind("An interrupted drain is undone: the last ", 0), 0u) << errors_[0];
    EXPECT_NE(errors_[0].find(DbFile() + " " + undone + " are removed, back to its " +
                              std::to_string(Record(0).size()) + " bytes"),
              std::string::npos)
        << errors_[0];
  }
  EXPECT_EQ(DbContents(), Record(0) + Record(1) + Record(2) + Record(3));
  EXPECT_FALSE(std::filesystem::exists(DrainJournalPath(options_.AppDir)));
  if (filter) {
    EXPECT_EQ(filter->Contents(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DrainKilledTest,
    ::testing::Values(
        KillCase{"AfterTheJournal", "journal written", false, false},
        KillCase{"MidAppend", "journal written", true, false},
        KillCase{"MidAppendFilterRestarted", "journal written", true, true},
        KillCase{"AfterTheAppend", "appended", false, false},
        KillCase{"AfterTheAppendFilterRestarted", "appended", false, true},
        KillCase{"AfterTheCommit", "committed", false, false},
        KillCase{"AfterTheCommitFilterRestarted", "committed", false, true},
        KillCase{"AfterTheJournalIsRemoved", "journal removed", false, false},
        KillCase{"AfterTheJournalIsRemovedFilterRestarted", "journal removed", false, true},
        KillCase{"AfterTheAppendConsoleRunning", "appended", false, false, true},
        KillCase{"AfterTheCommitFilterRestartedConsoleRunning", "committed", false, true, true}),
    ivl::testing::CaseName());

// A journal left beside the log is applied only when it fits the log: the bytes after the length
// it gives are the start of the records it vouches for, and those are still in the segment (its
// generation). Anything else is set aside beside it and logged, and the log keeps every byte.
struct JournalCase {
  const char* name;
  // What the log holds after its earlier records when the drain comes.
  std::string (*tail)(const std::string& records);
  // The journal left beside the log ("/": a directory in its place). LogSize: the log's length
  // without the tail; Generation: the segment's.
  std::string (*journal)(int64_t logSize, uint32_t generation, const std::string& records);
  bool undone;       // the tail is cut off before the drain appends
  const char* told;  // part of the one line logged ("" for none)
};

std::string NoTail(const std::string&) { return {}; }

class DrainJournalTest : public IronveilAgencyTest,
                         public ::testing::WithParamInterface<JournalCase> {};

TEST_P(DrainJournalTest, FitsTheLogOrIsSetAsideAndLogged) {
  const JournalCase& c = GetParam();
  std::string before;  // a log of some size, as at a site that has been attacked for a while
  for (int i = 0; i < 40; ++i) before += Record(0);
  TFilterSide filter;
  const std::string records = Record(1) + Record(2) + Record(3);
  filter.Append(records);
  const std::string tail = c.tail(records);
  {
    TFileStream log(DbFile(), fmCreate);
    log.WriteBuffer(before + tail);
  }
  const std::string journalFile = DrainJournalPath(options_.AppDir);
  const uint32_t generation =
      TSharedMemoryStream(kIronveilMapFileName, kIronveilMapFileCapacity).DrainGeneration();
  const std::string journal = c.journal(static_cast<int64_t>(before.size()), generation, records);
  if (journal == "/")
    std::filesystem::create_directory(journalFile);
  else
    testing::WriteFile(journalFile, journal);

  auto agency = MakeAgency();
  agency->tmrSaveLogFromMemoryTimer();
  EXPECT_EQ(DbContents(), before + (c.undone ? "" : tail) + records);
  EXPECT_EQ(filter.Contents(), "");
  EXPECT_FALSE(std::filesystem::exists(journalFile));
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(options_.AppDir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(std::string(kAttackLogFileName) + kDrainJournalSuffix + ".bad-"))
      aside.push_back(entry.path().string());
  }
  if (*c.told == '\0') {
    EXPECT_EQ(ErrorCount(), 0u) << errors_.front();
    EXPECT_TRUE(aside.empty());
    return;
  }
  ASSERT_EQ(ErrorCount(), 1u);
  EXPECT_NE(errors_[0].find(c.told), std::string::npos) << errors_[0];
  if (c.undone) {
    EXPECT_TRUE(aside.empty());
    EXPECT_NE(
        errors_[0].find(std::to_string(tail.size()) + " bytes of the attack-log file " + DbFile()),
        std::string::npos)
        << errors_[0];
    return;
  }
  // Set aside, whole, where an administrator finds it; the line says where.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(errors_[0].rfind("The drain journal " + journalFile +
                                 " is not applied to the attack-log file " + DbFile() + ": ",
                             0),
            0u)
      << errors_[0];
  EXPECT_NE(errors_[0].find("it is set aside as " + aside[0] + ", and the log is left as it is"),
            std::string::npos)
      << errors_[0];
  if (journal != "/") {
    EXPECT_EQ(testing::ReadFile(aside[0]), journal);
  }
  agency->tmrSaveLogFromMemoryTimer();
  EXPECT_EQ(ErrorCount(), 1u) << "told once: " << errors_.back();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrainJournalTest,
    ::testing::Values(
        JournalCase{"UndoesTheRecordsItAppended",
                    [](const std::string& r) { return r.substr(0, Record(1).size() * 2); },
                    [](int64_t size, uint32_t g, const std::string& r) {
                      return DrainJournalText(size, g, r);
                    },
                    true, "An interrupted drain is undone: the last"},
        JournalCase{"UndoesPartOfARecord", [](const std::string& r) { return r.substr(0, 20); },
                    [](int64_t size, uint32_t g, const std::string& r) {
                      return DrainJournalText(size, g, r);
                    },
                    true, "(part of an attack record) are removed"},
        JournalCase{"NothingAppendedNothingSaid", NoTail,
                    [](int64_t size, uint32_t g, const std::string& r) {
                      return DrainJournalText(size, g, r);
                    },
                    true, ""},
        JournalCase{"CommittedDrainLeavesTheLog", NoTail,
                    [](int64_t size, uint32_t g, const std::string& r) {
                      return DrainJournalText(size, g + 1, r);
                    },
                    false, ""},
        // The log's own earlier records where the journal's would be: the cut that took a log
        // from 21,190 bytes to 3,270.
        JournalCase{"OtherBytesAfterItsLength", NoTail,
                    [](int64_t size, uint32_t g, const std::string& r) {
                      return DrainJournalText(size - static_cast<int64_t>(Record(0).size()) * 2, g,
                                              r);
                    },
                    false, "are not the records it vouches for"},
        JournalCase{"MoreAfterItsLengthThanItMoved", NoTail,
                    [](int64_t size, uint32_t g, const std::string& r) {
                      return DrainJournalText(size - static_cast<int64_t>(Record(0).size()) * 30, g,
                                              r);
                    },
                    false, "more than the"},
        JournalCase{"LengthBeyondTheLog", NoTail,
                    [](int64_t size, uint32_t g, const std::string& r) {
                      return DrainJournalText(size + 5000, g, r);
                    },
                    false, "but the log holds only"},
        JournalCase{"RecordsNotMatchingTheirChecksum",
                    [](const std::string& r) { return r.substr(0, 20); },
                    [](int64_t size, uint32_t g, const std::string& r) {
                      std::string text = DrainJournalText(size, g, r);
                      text.back() ^= 1;
                      return text;
                    },
                    false, "its records do not match their checksum"},
        JournalCase{"Garbage", NoTail,
                    [](int64_t, uint32_t, const std::string&) {
                      return std::string("\x01\x02 not a journal\n");
                    },
                    false, "it does not begin with the head line a drain writes"},
        JournalCase{"EarlierFormat", NoTail,
                    [](int64_t size, uint32_t g, const std::string& r) {
                      return "ivl-drain-journal 1 " + std::to_string(size) + " " +
                             std::to_string(r.size()) + " " + std::to_string(g) + "\n";
                    },
                    false, "it does not begin with the head line a drain writes"},
        JournalCase{"ADirectoryInItsPlace", NoTail,
                    [](int64_t, uint32_t, const std::string&) { return std::string("/"); }, false,
                    "it is not a regular file"}),
    ivl::testing::CaseName());

}  // namespace
}  // namespace ivl
