// The segment between real processes: writers, a drain, holders that are killed.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/last_error.h"
#include "core/ipc/shared_memory_stream.h"
#include "core/ipc/shm_test_helper.h"
#include "platform/ipc/object_file.h"
#include "platform/ipc/test_support.h"
#include "tests/support/case_name.h"

namespace ivl {
namespace {

using testing::ShmHelper;
using testing::TempRuntimeDir;

constexpr const char* kSegment = kIronveilMapFileName;

// Four writer processes each append 1500 records of 70 bytes while one drain process moves them
// into the log file; the test then checks that every record arrived whole, with its own fill, once
// and in each writer's order.
TEST(SegmentProcesses, WritersAndDrainLoseNothing) {
  TempRuntimeDir runtime;
  // Held for the whole test, as a filter holds it for its life.
  TSharedMemoryStream holder(kSegment, kIronveilMapFileCapacity);
  constexpr int kWriters = 4;
  constexpr int kRecords = 1500;
  constexpr int kLength = 70;  // 4 x 1500 x 70 bytes: four times the segment, so it fills up
  const std::string log = runtime.Base() + "/IVLTransDBFile.db";

  // The drain is given the total byte count, 4 x 1500 x 70 = 420000, as its last argument.
  ShmHelper drain({"drain", kSegment, log, std::to_string(kWriters * kRecords * kLength)});
  std::vector<std::unique_ptr<ShmHelper>> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.push_back(std::make_unique<ShmHelper>(std::vector<std::string>{
        "writer", kSegment, std::to_string(w), std::to_string(kRecords), std::to_string(kLength)}));
  for (auto& writer : writers) EXPECT_EQ(writer->Wait(), 0);
  ASSERT_EQ(drain.Wait(), 0);

  std::istringstream lines(ReadWholeFile(log));
  std::map<int, int> next;  // writer -> next sequence number expected
  std::string line;
  int total = 0;
  // Splitting on '\n' leaves the '\r' on each line, so a whole 70-byte record reads as 69
  // characters ending in '\r'.
  while (std::getline(lines, line, '\n')) {
    ASSERT_EQ(line.size(), static_cast<size_t>(kLength - 1)) << "whole record: " << line;
    ASSERT_EQ(line.back(), '\r');
    int writer = -1;
    int seq = -1;
    // Each record starts "W<writer>|<seq>|"; both numbers must parse, or the line is not a record.
    ASSERT_EQ(std::sscanf(line.c_str(), "W%d|%d|", &writer, &seq), 2) << line;
    // The fill depends on writer and sequence, e.g. writer 2, record 30: (2 + 30) % 26 = 6, so
    // 'g'; a record stitched from two others would show the wrong letter.
    const char fill = static_cast<char>('a' + (writer + seq) % 26);
    // The search starts at index 3, past "W<digit>|", so it finds the '|' after the sequence
    // number; from there on only the fill may appear until the closing '\r' at size - 1.
    ASSERT_EQ(line.find_first_not_of(fill, line.find('|', 3) + 1), line.size() - 1) << line;
    // The map gives 0 for a writer not seen yet, so the first record of each writer must be 0, and
    // a gap, a repeat or a reordering fails here.
    ASSERT_EQ(seq, next[writer]) << "in order, exactly once, for writer " << writer;
    ++next[writer];
    ++total;
  }
  EXPECT_EQ(total, kWriters * kRecords);
  // Each writer must end at exactly 1500: with the total check above, no record went missing even
  // though the segment filled up several times.
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[w], kRecords);
}

// The "hold" helper prints "L" once it holds the mutex and has written "partial\r\n"; killing it
// then must hand the mutex on as abandoned, with those bytes kept.
TEST(SegmentProcesses, WriterKilledWhileHoldingTheMutex) {
  TempRuntimeDir runtime;
  TSharedMemoryStream stream(kSegment, kIronveilMapFileCapacity);
  ShmHelper hold({"hold", kSegment});
  ASSERT_EQ(hold.Line(), "L");
  // While the helper holds the mutex, a 50 ms wait times out rather than blocking.
  EXPECT_EQ(stream.BeginAccess(50), wrTimeout);
  hold.Kill();
  EXPECT_EQ(hold.Wait(), -1);

  // The first wait after the kill reports wrAbandoned and owns the mutex, so this process can
  // still write.
  ASSERT_EQ(stream.BeginAccess(5000), wrAbandoned) << "the next waiter owns it, abandoned";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 9), "partial\r\n");
  EXPECT_EQ(stream.Write("mine\r\n", 6), 6);
  EXPECT_TRUE(stream.EndAccess());

  ShmHelper next({"append", kSegment, "next\r\n"});
  EXPECT_EQ(next.Line(), "access=0 written=6") << "the segment stays usable";
  EXPECT_EQ(next.Wait(), 0);
  ASSERT_EQ(stream.BeginAccess(500), wrSignaled);
  // 9 bytes from the killed holder, 6 from this process and 6 from the helper: 21.
  EXPECT_EQ(stream.GetSize(), 21);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 21),
            "partial\r\nmine\r\nnext\r\n");
  stream.EndAccess();
}

struct KilledWriteCase {
  const char* name;
  std::string before;  // written before the killed write
  // Clear leaves the old record's bytes in memory behind the new Size 0, so a write that set Size
  // before copying would expose them.
  bool drainedBefore;  // and then moved out by a drain (its bytes stay behind the new Size 0)
};

void PrintTo(const KilledWriteCase& c, std::ostream* os) { *os << c.name; }

class WriterKilledInsideWrite : public ::testing::TestWithParam<KilledWriteCase> {};

// A writer killed inside Write, before its bytes are copied, leaves the segment as it was: a
// drain never takes NUL bytes or a stale copy of a drained record for a record.
TEST_P(WriterKilledInsideWrite, LeavesTheSegmentAsItWas) {
  const KilledWriteCase& c = GetParam();
  TempRuntimeDir runtime;
  TSharedMemoryStream stream(kSegment, kIronveilMapFileCapacity);
  const std::string record = "www.example.test |<D>| 80 |<D>| killed-writer-record\r\n";
  ASSERT_EQ(stream.Write(c.before.data(), static_cast<int32_t>(c.before.size())),
            static_cast<int32_t>(c.before.size()));
  if (c.drainedBefore) stream.Clear();
  const std::string expected = c.drainedBefore ? "" : c.before;

  ShmHelper die({"die-writing", kSegment, record});
  EXPECT_EQ(die.Wait(), -1);

  // The killed write must not have moved Size or Position: both still equal what was there before
  // it began.
  ASSERT_EQ(stream.BeginAccess(5000), wrAbandoned);
  EXPECT_EQ(stream.HeaderSize(), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(stream.HeaderPosition(), static_cast<int32_t>(expected.size()));
  ASSERT_EQ(stream.Write("next\r\n", 6), 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()),
                        static_cast<size_t>(stream.GetSize())),
            expected + "next\r\n");
  stream.EndAccess();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriterKilledInsideWrite,
    ::testing::Values(
        KilledWriteCase{"FreshSegment", "", false},
        KilledWriteCase{"BehindARecord", "www.example.test |<D>| 80 |<D>| first\r\n", false},
        KilledWriteCase{"AfterADrain", "www.example.test |<D>| 80 |<D>| drained-record-bytes\r\n",
                        true}),
    testing::CaseName());

struct KilledSettleCase {
  const char* name;
  const char* step;  // where in Settle the process is killed
  int count;         // at the how-manieth time it gets there
};

void PrintTo(const KilledSettleCase& c, std::ostream* os) { *os << c.name; }

class KilledWhileSettling : public ::testing::TestWithParam<KilledSettleCase> {};

// A process killed while it removes what a drain committed (moving the records behind to the
// front, then setting Size and Position) leaves what the next owner of the mutex finishes: every
// record that stayed is there once, and nothing is removed twice.
TEST_P(KilledWhileSettling, TheNextOwnerFinishesTheRemoval) {
  const KilledSettleCase& c = GetParam();
  TempRuntimeDir runtime;
  TSharedMemoryStream stream(kSegment, kIronveilMapFileCapacity);
  std::string drained, kept;
  // Each drained record is 21 bytes, 42 in all; each kept one is also 21 bytes, 147 in all.
  for (int i = 0; i < 2; ++i) drained += fmt::format("drained record {:04}\r\n", i);
  for (int i = 0; i < 7; ++i) kept += fmt::format("kept record {:07}\r\n", i);
  const std::string all = drained + kept;
  ASSERT_EQ(stream.Write(all.data(), static_cast<int32_t>(all.size())),
            static_cast<int32_t>(all.size()));
  // Marks the first 42 bytes as drained; the helper process then runs the removal and is killed at
  // the chosen step.
  stream.CommitDrained(static_cast<int32_t>(drained.size()));

  ShmHelper die({"die-settling", kSegment, c.step, std::to_string(c.count)});
  EXPECT_EQ(die.Wait(), -1) << "killed at " << c.step;

  // Taking the abandoned mutex is where the removal the killed process left is finished, before
  // this write lands.
  ASSERT_EQ(stream.BeginAccess(5000), wrAbandoned);
  ASSERT_EQ(stream.Write("next\r\n", 6), 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()),
                        static_cast<size_t>(stream.GetSize())),
            kept + "next\r\n");
  EXPECT_EQ(stream.HeaderPosition(), stream.HeaderSize());
  EXPECT_EQ(stream.PendingDrained(), 0);
  stream.EndAccess();
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledWhileSettling,
                         ::testing::Values(KilledSettleCase{"FirstPieceCopied", "copied", 1},
                                           KilledSettleCase{"LastPieceCopied", "copied", 4},
                                           KilledSettleCase{"AllMoved", "moved", 1},
                                           KilledSettleCase{"SizeSet", "resized", 1}),
                         testing::CaseName());

// Size and Position live in the shared header: another process reads Position 1 after the seek,
// and its append lands at the end this process sought to, moving this process's Position to 6 as
// well.
TEST(SegmentProcesses, SecondProcessSeesDataAndPosition) {
  TempRuntimeDir runtime;
  TSharedMemoryStream stream(kSegment, kIronveilMapFileCapacity);
  stream.Write("abc", 3);
  stream.Seek(1, soBeginning);
  ShmHelper peek({"peek", kSegment});
  EXPECT_EQ(peek.Line(), "state=2 error=183 size=3 position=1 capacity=102400 data=abc");
  EXPECT_EQ(peek.Wait(), 0);

  stream.Seek(0, soEnd);
  ShmHelper append({"append", kSegment, "XYZ"});
  EXPECT_EQ(append.Line(), "access=0 written=3");
  EXPECT_EQ(append.Wait(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 6), "abcXYZ");
  EXPECT_EQ(stream.GetPosition(), 6);
}

// With Size at capacity - 4, a 5-byte record does not fit and is dropped whole (written=0, Size
// unchanged), while a 4-byte one fills the segment exactly.
TEST(SegmentProcesses, SegmentFullDropsTheRecordInAnotherProcess) {
  TempRuntimeDir runtime;
  TSharedMemoryStream stream(kSegment, kIronveilMapFileCapacity);
  stream.SetSize(kIronveilMapFileCapacity - 4);
  stream.Seek(0, soEnd);
  ShmHelper drop({"append", kSegment, "12345"});
  EXPECT_EQ(drop.Line(), "access=0 written=0");
  EXPECT_EQ(drop.Wait(), 0);
  EXPECT_EQ(stream.GetSize(), kIronveilMapFileCapacity - 4);
  ShmHelper fit({"append", kSegment, "1234"});
  EXPECT_EQ(fit.Line(), "access=0 written=4");
  EXPECT_EQ(fit.Wait(), 0);
  EXPECT_EQ(stream.GetSize(), kIronveilMapFileCapacity);
}

// The "die" helper writes the 5 bytes "stale", prints "R" and is killed, leaving the segment file
// behind.
TEST(SegmentProcesses, SegmentOfAKilledProcessIsNotHeldAndKeepsItsRecords) {
  TempRuntimeDir runtime;
  ShmHelper die({"die", kSegment});
  EXPECT_EQ(die.Line(), "R");
  EXPECT_EQ(die.Wait(), -1);
  struct stat st {};
  ASSERT_EQ(::stat(ObjectFilePath("map", kSegment).c_str(), &st), 0)
      << "the killed process left its file";

  // What the service does on its tick: the segment must not look held by a filter.
  TSharedMemoryStream stream(kSegment, kIronveilMapFileCapacity);
  // Opening the segment after its only holder died reports no error and the state stCreated, not
  // that of a segment another process still holds.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(stream.State(), TSharedMemoryStream::stCreated);
  // The 5 bytes the killed writer left stay in place for the drain.
  EXPECT_EQ(stream.GetSize(), 5) << "what the killed writer wrote waits for the drain";
  EXPECT_EQ(stream.GetPosition(), 5);
  EXPECT_EQ(stream.HeaderCapacity(), kIronveilMapFileCapacity);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 5), "stale");
  EXPECT_EQ(stream.BeginAccess(500), wrSignaled) << "a fresh mutex, not an abandoned one";
  stream.EndAccess();
}

}  // namespace
}  // namespace ivl
