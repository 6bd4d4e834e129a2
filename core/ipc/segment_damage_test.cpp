// The segment when its file system fills, its file is cut short or its header is damaged: no
// process dies, and whatever is lost is reported with its reason.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/errno_text.h"
#include "core/ipc/shared_memory_stream.h"
#include "core/ipc/shm_test_helper.h"
#include "platform/ipc/object_file.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/ipc/test_support.h"
#include "tests/support/case_name.h"

namespace ivl {
namespace {

using testing::ShmHelper;
using testing::TempRuntimeDir;

constexpr const char* kSegment = kIronveilMapFileName;

// Runs the segment test helper to its end: its exit status (-1: killed) and what it printed.
std::pair<int, std::string> RunHelper(std::vector<std::string> args) {
  return ShmHelper(std::move(args)).End();
}

std::string Records(int from, int count) {
  std::string text;
  for (int i = from; i < from + count; ++i)
    text += "www.example.test |<D>| 80 |<D>| 10.0.0." + std::to_string(i) + " |<D>| C04\r\n";
  return text;
}

std::string Used(TSharedMemoryStream& stream) {
  return {reinterpret_cast<const char*>(stream.Memory()),
          static_cast<size_t>(std::max(stream.HeaderSize(), 0))};
}

struct CutCase {
  const char* name;
  int keptRecords;  // whole records before the cut
  int intoNext;     // bytes of the next record before the cut (-header: into the header)
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class SegmentCutShort : public ::testing::TestWithParam<CutCase> {};

// Cut while a holder has it mapped: another process's next write notices it under the mutex,
// makes the file whole, keeps the records before the cut, says so, and writes its record; the
// holder sees the same.
TEST_P(SegmentCutShort, NextWriterMakesItWholeAndKeepsWhatIsLeft) {
  const CutCase& c = GetParam();
  TempRuntimeDir runtime;
  TSharedMemoryStream holder(kSegment, kIronveilMapFileCapacity);
  std::vector<std::string> damage;
  holder.OnDamage = [&](std::string_view text) { damage.emplace_back(text); };
  const std::string records = Records(0, 20);
  ASSERT_EQ(holder.AppendRecord(records, 500), TAppendResult::Appended);
  const std::string kept = Records(0, c.keptRecords);
  const off_t cut = c.intoNext < 0
                        ? kMapStreamHeaderSize + c.intoNext
                        : static_cast<off_t>(kMapStreamHeaderSize + kept.size()) + c.intoNext;
  ASSERT_EQ(::truncate(ObjectFilePath("map", kSegment).c_str(), cut), 0);

  const auto [status, output] = RunHelper({"append", kSegment, "after\r\n"});
  ASSERT_EQ(status, 0) << "the writer died: " << output;
  EXPECT_NE(output.find("written=7"), std::string::npos) << output;
  EXPECT_NE(output.find(fmt::format("damage: The shared-memory segment \"{}\" was cut short to {} "
                                    "of its",
                                    kSegment, cut)),
            std::string::npos)
      << output;
  // What the cut took, as far as what is left can tell: the bytes the header said were there,
  // or (header gone) that it cannot be known; never a count read from zeros.
  const std::string taken =
      cut < 4 ? "so how many bytes and attack records went with it cannot be known"
              : fmt::format(
                    "{} bytes of records from the cut on are gone: at least one attack "
                    "record, how many in all cannot be known",
                    records.size() - kept.size());
  EXPECT_NE(output.find(taken), std::string::npos) << output;
  EXPECT_EQ(output.find(" 0 bytes of records from the cut on are gone"), std::string::npos)
      << output;
  ASSERT_TRUE(holder.Whole());
  ASSERT_EQ(holder.BeginAccess(500), wrSignaled);
  EXPECT_EQ(Used(holder), kept + "after\r\n");
  EXPECT_EQ(holder.HeaderCapacity(), kIronveilMapFileCapacity);
  holder.EndAccess();
  EXPECT_TRUE(damage.empty()) << "reported once, by the one that mended it";
}

INSTANTIATE_TEST_SUITE_P(Cases, SegmentCutShort,
                         ::testing::Values(CutCase{"ToNothing", 0, -kMapStreamHeaderSize},
                                           CutCase{"IntoTheHeader", 0, -6},
                                           CutCase{"IntoARecord", 10, 7},
                                           CutCase{"BetweenRecords", 15, 0}),
                         ivl::testing::CaseName());

// The holder itself meets the cut at its next record, and a counting writer at its next loss:
// neither touches the missing pages.
TEST(SegmentCutShortInProcess, AppendAndCountNoticeIt) {
  TempRuntimeDir runtime;
  TSharedMemoryStream stream(kSegment, kIronveilMapFileCapacity);
  std::vector<std::string> damage;
  stream.OnDamage = [&](std::string_view text) { damage.emplace_back(text); };
  ASSERT_EQ(stream.AppendRecord(Records(0, 3), 500), TAppendResult::Appended);
  ASSERT_EQ(::truncate(ObjectFilePath("map", kSegment).c_str(), 0), 0);
  EXPECT_FALSE(stream.Whole());
  stream.CountLost(TLostReason::Busy);  // held back, not written past the end
  EXPECT_EQ(stream.LostRecords().Busy, 0u);
  EXPECT_EQ(stream.DrainGeneration(), 0u);
  ASSERT_EQ(stream.AppendRecord(Records(3, 1), 500), TAppendResult::Appended);
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_NE(damage[0].find("was cut short to 0 of its"), std::string::npos) << damage[0];
  EXPECT_NE(damage[0].find("the cut took the header that said how much it held, so how many "
                           "bytes and attack records went with it cannot be known"),
            std::string::npos)
      << damage[0];
  EXPECT_EQ(stream.LostRecords().Busy, 1u) << "the held-back count went in once it was whole";
  ASSERT_EQ(stream.BeginAccess(500), wrSignaled);
  EXPECT_EQ(Used(stream), Records(3, 1));
  stream.EndAccess();
}

// A cut within the segment's last page takes no page away: a writer goes on (it asks no file
// length), and the drain, which does, notices it, says so, keeps the records and makes the file
// whole.
TEST(SegmentCutShortInProcess, ACutWithinTheLastPageIsNoticedByTheDrain) {
  TempRuntimeDir runtime;
  TSharedMemoryStream stream(kSegment, kIronveilMapFileCapacity);
  std::vector<std::string> damage;
  stream.OnDamage = [&](std::string_view text) { damage.emplace_back(text); };
  ASSERT_EQ(stream.AppendRecord(Records(0, 3), 500), TAppendResult::Appended);
  const std::string path = ObjectFilePath("map", kSegment);
  const auto full = static_cast<off_t>(std::filesystem::file_size(path));
  ASSERT_EQ(::truncate(path.c_str(), full - 8), 0);  // the drain mark's bytes
  EXPECT_TRUE(stream.Whole());
  ASSERT_EQ(stream.AppendRecord(Records(3, 1), 500), TAppendResult::Appended);
  EXPECT_TRUE(damage.empty());

  ASSERT_EQ(stream.BeginAccess(500), wrSignaled);
  EXPECT_TRUE(stream.CheckRecords(true));
  EXPECT_EQ(Used(stream), Records(0, 4));
  stream.EndAccess();
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_NE(damage[0].find(fmt::format("was cut short to {} of its {} bytes", full - 8, full)),
            std::string::npos)
      << damage[0];
  EXPECT_EQ(static_cast<off_t>(std::filesystem::file_size(path)), full);
}

// A cut that meets the removal of drained records (the mark goes with the file's end): the
// holder finishes the removal from what it marked, so the drained records never come back to be
// moved twice, and of the rest what the cut left is kept.
TEST(SegmentCutShortInProcess, ACutDuringTheRemovalOfDrainedRecordsBringsNoneOfThemBack) {
  TempRuntimeDir runtime;
  TSharedMemoryStream stream(kSegment, kIronveilMapFileCapacity);
  std::vector<std::string> damage;
  stream.OnDamage = [&](std::string_view text) { damage.emplace_back(text); };
  ASSERT_EQ(stream.AppendRecord(Records(0, 20), 500), TAppendResult::Appended);
  const std::string path = ObjectFilePath("map", kSegment);
  const auto full = static_cast<off_t>(std::filesystem::file_size(path));
  // Cut behind record 11 once the first piece of the rest is at the front.
  const auto cut = static_cast<off_t>(kMapStreamHeaderSize + Records(0, 12).size());
  bool cutDone = false;
  stream.OnSettleStep = [&](std::string_view step) {
    if (step == "copied" && !cutDone) cutDone = ::truncate(path.c_str(), cut) == 0;
  };
  ASSERT_EQ(stream.BeginAccess(500), wrSignaled);
  ASSERT_TRUE(stream.CommitDrained(static_cast<int32_t>(Records(0, 5).size())));
  EXPECT_TRUE(stream.Settle());
  EXPECT_TRUE(cutDone);
  EXPECT_EQ(Used(stream), Records(5, 7));
  EXPECT_EQ(stream.PendingDrained(), 0);
  stream.EndAccess();
  EXPECT_EQ(static_cast<off_t>(std::filesystem::file_size(path)), full);
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_NE(damage[0].find(fmt::format("{} bytes of records from the cut", Records(12, 8).size())),
            std::string::npos)
      << damage[0];
}

struct HeaderCase {
  const char* name;
  int32_t size;  // kAtEnd: where the records end
  int32_t position;
  int32_t capacity;
  size_t keptRecords;
  const char* says;
};
constexpr int32_t kAtEnd = -0x7FFFFFFF;

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class SegmentBadHeader : public ::testing::TestWithParam<HeaderCase> {};

// A header no writer leaves is caught under the mutex by the next append: reported, the records
// it still vouches for kept, the rest dropped and counted, and the record appended behind them.
TEST_P(SegmentBadHeader, NextAppendReportsAndResetsIt) {
  const HeaderCase& c = GetParam();
  TempRuntimeDir runtime;
  TSharedMemoryStream stream(kSegment, kIronveilMapFileCapacity);
  std::vector<std::string> damage;
  stream.OnDamage = [&](std::string_view text) { damage.emplace_back(text); };
  // Stale records behind the data, as an emptied segment keeps them.
  ASSERT_EQ(stream.AppendRecord(Records(100, 30), 500), TAppendResult::Appended);
  ASSERT_EQ(stream.BeginAccess(500), wrSignaled);
  stream.Clear();
  stream.EndAccess();
  const std::string records = Records(0, 10);
  ASSERT_EQ(stream.AppendRecord(records, 500), TAppendResult::Appended);
  const auto end = static_cast<int32_t>(records.size());
  const int32_t fields[3] = {c.size == kAtEnd ? end : c.size,
                             c.position == kAtEnd ? end : c.position, c.capacity};
  std::memcpy(stream.Header(), fields, sizeof fields);

  ASSERT_EQ(stream.AppendRecord("next\r\n", 500), TAppendResult::Appended);
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_NE(damage[0].find(c.says), std::string::npos) << damage[0];
  ASSERT_EQ(stream.BeginAccess(500), wrSignaled);
  EXPECT_EQ(Used(stream), Records(0, static_cast<int>(c.keptRecords)) + "next\r\n");
  EXPECT_EQ(stream.HeaderPosition(), stream.HeaderSize());
  EXPECT_EQ(stream.HeaderCapacity(), kIronveilMapFileCapacity);
  stream.EndAccess();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentBadHeader,
    ::testing::Values(
        HeaderCase{"NegativePosition", kAtEnd, -40, kIronveilMapFileCapacity, 10,
                   "(Size 520, Position -40, Capacity 102400 of 102400): 520 bytes of records are "
                   "kept, 0 bytes"},
        HeaderCase{"SizePastTheRecords", 3000, kAtEnd, kIronveilMapFileCapacity, 10,
                   "2480 bytes it could not vouch for were dropped"},
        // Behind the records, stale ones an emptying left: what only Size claims is not counted.
        HeaderCase{"SizeOverStaleRecords", 20000, kAtEnd, kIronveilMapFileCapacity, 10,
                   "19480 bytes it could not vouch for were dropped (0 attack records were lost; "
                   "19480 of those bytes only one of Size and Position claimed, and are not "
                   "counted as records"},
        HeaderCase{"SizeBeyondTheCapacity", 200000, kAtEnd, kIronveilMapFileCapacity, 10,
                   "Size 200000"},
        HeaderCase{"CapacityZero", kAtEnd, kAtEnd, 0, 10, "Capacity 0 of 102400"},
        HeaderCase{"NothingInRange", -1, 999999, kIronveilMapFileCapacity, 0,
                   "0 bytes of records are kept, 0 bytes it could not vouch for were dropped "
                   "(neither Size nor Position says where its records end, so how many attack "
                   "records were lost cannot be known)"}),
    ivl::testing::CaseName());

// A drain's check reads the bytes too: a NUL in the records ends what it can trust.
TEST(SegmentBadData, ScanStopsAtANulByte) {
  TempRuntimeDir runtime;
  TSharedMemoryStream stream(kSegment, kIronveilMapFileCapacity);
  std::vector<std::string> damage;
  stream.OnDamage = [&](std::string_view text) { damage.emplace_back(text); };
  const std::string records = Records(0, 5);
  ASSERT_EQ(stream.AppendRecord(records + Records(5, 5), 500), TAppendResult::Appended);
  stream.Memory()[records.size() + 3] = 0;
  ASSERT_EQ(stream.BeginAccess(500), wrSignaled);
  EXPECT_TRUE(stream.CheckRecords());
  EXPECT_TRUE(damage.empty()) << "the header alone is right";
  EXPECT_TRUE(stream.CheckRecords(true));
  EXPECT_EQ(Used(stream), records);
  stream.EndAccess();
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_NE(damage[0].find("(5 attack records were lost)"), std::string::npos)
      << "the header vouched for them: " << damage[0];
}

// A cut within a page takes no page away: the records from the cut on read as zeros, line ends
// and all. The log says at least how many went and that it cannot know how many in all, never
// a count of the line ends that happen to be left.
TEST(SegmentBadData, RecordsZeroedByACutAreCountedAsAtLeast) {
  TempRuntimeDir runtime;
  TSharedMemoryStream stream(kSegment, kIronveilMapFileCapacity);
  std::vector<std::string> damage;
  stream.OnDamage = [&](std::string_view text) { damage.emplace_back(text); };
  const std::string kept = Records(0, 5);
  const std::string zeroed = Records(5, 20);
  ASSERT_EQ(stream.AppendRecord(kept + zeroed, 500), TAppendResult::Appended);
  const size_t cut = kept.size() + 7;  // within the sixth record
  std::memset(stream.Memory() + cut, 0, zeroed.size() - 7);
  ASSERT_EQ(stream.BeginAccess(500), wrSignaled);
  EXPECT_TRUE(stream.CheckRecords(true));
  EXPECT_EQ(Used(stream), kept);
  stream.EndAccess();
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_NE(damage[0].find(fmt::format("(at least 1 attack record was lost: the last {} bytes it "
                                       "vouched for read as zeros, so how many in all cannot be "
                                       "known)",
                                       zeroed.size() - 7)),
            std::string::npos)
      << damage[0];
}

// Lost records past a count's ceiling are held back by the writer and go into the count once a
// drain has taken it: every loss reaches the log, exactly.
TEST(SegmentLostCounts, BeyondTheCeilingNothingIsForgotten) {
  TempRuntimeDir runtime;
  TSharedMemoryStream stream(kSegment, kIronveilMapFileCapacity);
  constexpr uint32_t kLost = 91888;
  for (uint32_t i = 0; i < kLost; ++i) stream.CountLost(TLostReason::Full);
  stream.CountLost(TLostReason::Busy);
  EXPECT_EQ(stream.LostRecords().Full, kLostRecordsCeiling);
  EXPECT_EQ(stream.LostRecords().Busy, 1u);
  EXPECT_EQ(stream.HeldBackLost().Full, kLost - kLostRecordsCeiling);
  uint64_t reported = 0;
  // A drain in another process instance takes what it sees; the writer adds the rest at its
  // next count or append.
  TSharedMemoryStream drain(kSegment, kIronveilMapFileCapacity);
  reported += drain.LostRecords().Full;
  drain.ForgetLost(drain.LostRecords());
  ASSERT_EQ(stream.AppendRecord("x\r\n", 500), TAppendResult::Appended);
  EXPECT_EQ(stream.HeldBackLost().Full, 0u);
  reported += drain.LostRecords().Full;
  drain.ForgetLost(drain.LostRecords());
  EXPECT_EQ(reported, kLost);
}

// What a writer still holds back when it closes, with no room in the segment's count, is
// reported rather than forgotten.
TEST(SegmentLostCounts, HeldBackAtCloseIsReported) {
  TempRuntimeDir runtime;
  TSharedMemoryStream keeper(kSegment, kIronveilMapFileCapacity);
  std::vector<std::string> damage;
  {
    TSharedMemoryStream stream(kSegment, kIronveilMapFileCapacity);
    stream.OnDamage = [&](std::string_view text) { damage.emplace_back(text); };
    for (uint32_t i = 0; i < kLostRecordsCeiling + 7; ++i) stream.CountLost(TLostReason::Busy);
  }
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_NE(damage[0].find("7 attack records were lost that the shared-memory segment"),
            std::string::npos)
      << damage[0];
}

// A runtime file system with no room left (a small tmpfs, filled up): creating the segment
// fails with the reason in a process that goes on, instead of dying of SIGBUS at its first
// write. Needs root to mount; skipped otherwise.
TEST(SegmentFullFileSystem, CreateFailsWithTheReasonAndNobodyDies) {
  TempRuntimeDir runtime;
  std::filesystem::create_directories(runtime.Dir());
  if (::mount("tmpfs", runtime.Dir().c_str(), "tmpfs", 0, "size=256k,mode=0770") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << ErrnoText(errno);
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{runtime.Dir()};
  // Fill it up.
  {
    const int fd = ::open((runtime.Dir() + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  const auto [status, output] = RunHelper({"append", kSegment, "r\r\n"});
  EXPECT_EQ(status, 10) << "the writer died instead of failing: " << output;
  EXPECT_NE(output.find("There is not enough space on the disk."), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(ObjectFilePath("map", kSegment)));

  // With room again, the next try works.
  ASSERT_EQ(::unlink((runtime.Dir() + "/filler").c_str()), 0);
  const auto [again, text] = RunHelper({"append", kSegment, "r\r\n"});
  EXPECT_EQ(again, 0) << text;
}

// The segment's mutex file cut to nothing while a writer and a drain use the segment (before, both
// died of SIGBUS at their next wait): whoever waits next makes it whole again and says so once;
// the records appended after it land and are drained.
TEST(SegmentMutexCutShort, NobodyDiesItIsToldOnceAndLaterRecordsAreDrained) {
  TempRuntimeDir runtime;
  const std::string attackLog = runtime.Base() + "/attack.log";
  const std::string before = Records(0, 10);
  std::vector<std::string> writerArgs{"pair-writer", kSegment, before};
  std::string after;
  for (int i = 10; i < 20; ++i) {
    writerArgs.push_back(Records(i, 1));
    after += Records(i, 1);
  }
  ShmHelper writer(writerArgs);
  ASSERT_TRUE(writer.Started());
  ASSERT_NE(writer.ReadUntil("ready"), "");
  ShmHelper drain({"pair-drain", kSegment, attackLog, std::to_string(before.size()),
                   std::to_string(before.size() + after.size())});
  ASSERT_TRUE(drain.Started());
  ASSERT_NE(drain.ReadUntil("ready"), "");

  ASSERT_EQ(::truncate(ObjectFilePath("mtx", MapStreamMutexName(kSegment)).c_str(), 0), 0);
  ASSERT_TRUE(writer.Go());
  ASSERT_TRUE(drain.Go());
  const auto [writerStatus, writerText] = writer.End();
  const auto [drainStatus, drainText] = drain.End();
  EXPECT_EQ(writerStatus, 0) << "the writer: " << writerText;
  EXPECT_EQ(drainStatus, 0) << "the drain: " << drainText;
  EXPECT_EQ(writerText + drainText,
            fmt::format("damage: The mutex \"{}\" had its file cut short to 0 of its 56 bytes from "
                        "outside the system; it was made whole again and whoever held it has "
                        "lost it\n",
                        MapStreamMutexName(kSegment)));
  std::ifstream in(attackLog, std::ios::binary);
  const std::string drained((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(drained, before + after);
}

}  // namespace
}  // namespace ivl
