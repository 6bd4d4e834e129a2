#include "service/ironveil_agency.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/stream.h"
#include "core/ipc/shared_semaphore.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/services/service_test_env.h"
#include "service/drain_test_support.h"

namespace ivl {
namespace {

using testing::DirectoryIsEmpty;
using testing::Record;
using testing::TFilterSide;
using testing::TServiceTestEnv;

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

  const std::string first = Record(1) + Record(2, std::string(2048, 'x')) + Record(3, "\xA5\x40\xA5\x41");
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

// A drain killed at a step, and what the segment and the web host do before the next drain.
struct KillCase {
  const char* step;
  bool partialAppend;  // the kill lands in the middle of the append
  bool filterRestarts;  // every filter lets go of the segment before the next drain
  bool consoleRuns = false;  // a console keeps the attack-log file's semaphore open throughout
};

void PrintTo(const KillCase& c, std::ostream* os) {
  *os << c.step << (c.partialAppend ? " mid-append" : "") << (c.filterRestarts ? ", filter restarted" : "")
      << (c.consoleRuns ? ", console running" : "");
}

class DrainKilledTest : public IronveilAgencyTest, public ::testing::WithParamInterface<KillCase> {};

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
  EXPECT_EQ(ErrorCount(), 0u) << (errors_.empty() ? "" : errors_.front());
  EXPECT_EQ(DbContents(), Record(0) + Record(1) + Record(2) + Record(3));
  EXPECT_FALSE(std::filesystem::exists(DrainJournalPath(options_.AppDir)));
  if (filter) {
    EXPECT_EQ(filter->Contents(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, DrainKilledTest,
                         ::testing::Values(KillCase{"journal written", false, false},
                                           KillCase{"journal written", true, false},
                                           KillCase{"journal written", true, true},
                                           KillCase{"appended", false, false},
                                           KillCase{"appended", false, true},
                                           KillCase{"committed", false, false},
                                           KillCase{"committed", false, true},
                                           KillCase{"journal removed", false, false},
                                           KillCase{"journal removed", false, true},
                                           KillCase{"appended", false, false, true},
                                           KillCase{"committed", false, true, true}));

}  // namespace
}  // namespace ivl
