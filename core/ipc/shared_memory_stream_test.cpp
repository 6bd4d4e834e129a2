/*
 * Exercises TSharedMemoryStream and TSegmentWatch inside a private runtime directory that every
 * test makes before its first stream. The tests read header fields and the words after the data
 * straight from the mapped view, so the byte layout is checked apart from the stream's own
 * accessors. Second instances under the same name stand in for other processes: they show that
 * bytes, Size, Position, the drain mark and the lost-record counts are shared, and that a segment
 * holding any of them outlives its last holder. Only the busy-append test runs a second thread.
 * The other calls use no lock.
 */
#include "core/ipc/shared_memory_stream.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/last_error.h"
#include "core/diag/debug_trace.h"
#include "platform/ipc/object_file.h"
#include "platform/ipc/test_support.h"
#include "tests/support/case_name.h"

namespace ivl {
namespace {

using testing::TempRuntimeDir;

// The system segment's capacity, so size checks and fixed-size messages read 102400.
constexpr int32_t kCapacity = kIronveilMapFileCapacity;

// Decodes a little-endian 32-bit field by hand from the raw view. The top byte is widened to
// uint32_t before the shift by 24, so a byte of 0x80 or more never shifts into the sign bit of an
// int.
int32_t HeaderField(const TSharedMemoryStream& s, size_t offset) {
  const uint8_t* p = s.Header() + offset;
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The used bytes as a string. A negative header Size clamps to 0, so the size_t conversion cannot
// wrap to a huge length.
std::string Data(const TSharedMemoryStream& s) {
  return {reinterpret_cast<const char*>(s.Memory()),
          static_cast<size_t>(std::max(0, s.HeaderSize()))};
}

// Member order matters: runtime_ is declared before stream_, so the runtime directory exists
// before the segment is made and outlives the stream's destruction.
class SharedMemoryStreamTest : public ::testing::Test {
 protected:
  TempRuntimeDir runtime_;
  TSharedMemoryStream stream_{kIronveilMapFileName, kCapacity};
};

// A fresh segment has Size and Position 0 and the creator's capacity at offset 8. Writes of 5 and
// then 2 bytes both land at the shared Position, so both fields end at 5 + 2 = 7.
TEST_F(SharedMemoryStreamTest, FreshSegmentLayout) {
  EXPECT_EQ(stream_.State(), TSharedMemoryStream::stCreated);
  EXPECT_EQ(HeaderField(stream_, 0), 0);
  EXPECT_EQ(HeaderField(stream_, 4), 0);
  EXPECT_EQ(HeaderField(stream_, 8), 102400);
  EXPECT_EQ(stream_.Memory(), stream_.Header() + 12);
  EXPECT_EQ(MapStreamMutexName(kIronveilMapFileName), "_IronveilMapFile-Mutex");

  // Nobody else holds the mutex, so the wait is signaled at once.
  ASSERT_EQ(stream_.BeginAccess(), wrSignaled);
  EXPECT_EQ(stream_.Write("abc\r\n", 5), 5);
  EXPECT_EQ(stream_.Write("de", 2), 2);
  EXPECT_TRUE(stream_.EndAccess());
  EXPECT_EQ(HeaderField(stream_, 0), 7) << "Size, little-endian at offset 0";
  EXPECT_EQ(HeaderField(stream_, 4), 7) << "Position at offset 4";
  EXPECT_EQ(std::memcmp(stream_.Memory(), "abc\r\nde", 7), 0);
}

// GetLastError is read right after each constructor. Opening the fixture's existing pair gives
// ERROR_ALREADY_EXISTS and stOpened. A name nobody holds gives ERROR_SUCCESS and stCreated.
TEST_F(SharedMemoryStreamTest, LastErrorTellsWhetherThePairExisted) {
  TSharedMemoryStream second(kIronveilMapFileName, kCapacity);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(second.State(), TSharedMemoryStream::stOpened);

  TSharedMemoryStream other("_OtherSegment", 16);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(other.State(), TSharedMemoryStream::stCreated);
}

TEST_F(SharedMemoryStreamTest, SecondInstanceSharesDataSizeAndPosition) {
  stream_.Write("first|", 6);
  // The capacity 10 given here is ignored when opening. The second 6-byte write takes the data to
  // 12 bytes, beyond 10, and it still succeeds, so the header's 102400 is what bounds writes.
  TSharedMemoryStream second(kIronveilMapFileName, 10);  // its own capacity is not used
  EXPECT_EQ(second.HeaderCapacity(), kCapacity);
  EXPECT_EQ(second.GetSize(), 6);
  EXPECT_EQ(second.GetPosition(), 6);
  EXPECT_EQ(second.Write("second", 6), 6) << "appended at the shared position";
  EXPECT_EQ(Data(stream_), "first|second");
  EXPECT_EQ(stream_.GetPosition(), 12);
}

// 12 header bytes plus 102400 data bytes end at 102412. The 4-byte lost counts follow, and the
// mark starts at 102416, a multiple of 8, giving 102416 + 8 = 102424. Closing the extra instance
// leaves the file, because the fixture still holds it.
TEST_F(SharedMemoryStreamTest, SegmentGoesWithItsLastHolder) {
  const std::string mapFile = ObjectFilePath("map", kIronveilMapFileName);
  stream_.Write("data", 4);
  struct stat st {};
  ASSERT_EQ(::stat(mapFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 102424) << "header, data, and the drain mark on an 8-byte boundary";
  { TSharedMemoryStream extra(kIronveilMapFileName, kCapacity); }
  EXPECT_EQ(::stat(mapFile.c_str(), &st), 0) << "still held by the fixture's instance";
}

// After Clear the segment holds no records, counts or mark, so closing its last holder removes
// both the map and the mutex files. The next constructor then creates afresh: ERROR_SUCCESS,
// stCreated and zero-filled data, with no trace of "gone".
TEST(SharedMemoryStreamLife, EmptySegmentGoesWithItsLastHolder) {
  TempRuntimeDir runtime;
  const std::string mapFile = ObjectFilePath("map", kIronveilMapFileName);
  {
    TSharedMemoryStream first(kIronveilMapFileName, kCapacity);
    first.Write("gone", 4);
    first.Clear();
  }
  struct stat st {};
  EXPECT_NE(::stat(mapFile.c_str(), &st), 0);
  EXPECT_NE(::stat(ObjectFilePath("mtx", "_IronveilMapFile-Mutex").c_str(), &st), 0);
  TSharedMemoryStream again(kIronveilMapFileName, kCapacity);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(again.State(), TSharedMemoryStream::stCreated);
  EXPECT_EQ(again.GetSize(), 0);
  EXPECT_EQ(again.Memory()[0], 0);
}

// Every filter going away (a restart of the web host) must not take undrained records along.
TEST(SharedMemoryStreamLife, RecordsOutliveTheLastHolderAndTheNextOneTakesThemOver) {
  // Records keep the file alive with no holder. The next instance reports ERROR_SUCCESS although
  // it takes over Size and Position 6, and it appends behind the kept record.
  TempRuntimeDir runtime;
  {
    TSharedMemoryStream first(kIronveilMapFileName, kCapacity);
    first.Write("kept\r\n", 6);
  }
  struct stat st {};
  EXPECT_EQ(::stat(ObjectFilePath("map", kIronveilMapFileName).c_str(), &st), 0);
  TSharedMemoryStream again(kIronveilMapFileName, kCapacity);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "nobody holds it: not 183";
  EXPECT_EQ(again.GetSize(), 6);
  EXPECT_EQ(again.GetPosition(), 6);
  EXPECT_EQ(Data(again), "kept\r\n");
  again.Write("more\r\n", 6);
  EXPECT_EQ(Data(again), "kept\r\nmore\r\n");
}

TEST(SharedMemoryStreamLife, KeptSegmentWithAnotherCapacityStartsAfresh) {
  TempRuntimeDir runtime;
  {
    // A kept segment made with capacity 64 and reopened with 102400 comes back with the new
    // capacity and Size 0: its 3 bytes are not taken over.
    TSharedMemoryStream small(kIronveilMapFileName, 64);
    small.Write("old", 3);
  }
  TSharedMemoryStream again(kIronveilMapFileName, kCapacity);
  EXPECT_EQ(again.HeaderCapacity(), kCapacity);
  EXPECT_EQ(again.GetSize(), 0);
}

// The drain's commit: one store marks the first bytes as moved; whoever touches the segment
// next (a writer included) removes them before anything else, and the generation moves on.
TEST_F(SharedMemoryStreamTest, CommittedDrainIsRemovedBeforeTheNextAccess) {
  // CommitDrained(4) only marks "r1\r\n" and advances the generation, and Size stays 8. The
  // writer's Write first removes the 4 marked bytes (Size 4) and then appends "r3\r\n" (Size 8).
  // The removal does not advance the generation; only commits do. Clear likewise removes the 8
  // marked bytes before emptying, so the generation ends two past the start.
  ASSERT_EQ(stream_.Write("r1\r\nr2\r\n", 8), 8);
  const uint32_t generation = stream_.DrainGeneration();
  stream_.CommitDrained(4);
  EXPECT_EQ(stream_.DrainGeneration(), generation + 1);
  EXPECT_EQ(stream_.PendingDrained(), 4);
  EXPECT_EQ(stream_.HeaderSize(), 8) << "nothing moved yet: a kill here loses nothing";

  TSharedMemoryStream writer(kIronveilMapFileName, kCapacity);
  ASSERT_EQ(writer.Write("r3\r\n", 4), 4);
  EXPECT_EQ(Data(stream_), "r2\r\nr3\r\n");
  EXPECT_EQ(stream_.HeaderPosition(), 8);
  EXPECT_EQ(stream_.PendingDrained(), 0);
  EXPECT_EQ(stream_.DrainGeneration(), generation + 1);

  stream_.CommitDrained(8);
  stream_.Clear();
  EXPECT_EQ(stream_.GetSize(), 0);
  EXPECT_EQ(stream_.PendingDrained(), 0);
  EXPECT_EQ(stream_.DrainGeneration(), generation + 2);
}

// The lost-record counts live in the 4 bytes between the data area and the drain mark, which the
// segment always had: its file keeps its size, and header, data and mark keep their places.
TEST_F(SharedMemoryStreamTest, LostRecordCountsFitTheGapBeforeTheDrainMark) {
  struct stat st {};
  ASSERT_EQ(::stat(ObjectFilePath("map", kIronveilMapFileName).c_str(), &st), 0);
  // The counts word sits at Memory() + kCapacity, right after the data, and the mark sits 4 bytes
  // further. The mark is read raw before and after counting to show the counts never spill into
  // it.
  EXPECT_EQ(st.st_size, 12 + kCapacity + 4 + 8);
  const uint64_t markBefore =
      *reinterpret_cast<const uint64_t*>(stream_.Header() + 12 + kCapacity + 4);
  for (int i = 0; i < 3; ++i) stream_.CountLost(TLostReason::Full);
  for (int i = 0; i < 2; ++i) stream_.CountLost(TLostReason::Busy);
  uint32_t word = 0;
  std::memcpy(&word, stream_.Memory() + kCapacity, sizeof word);
  // Three Full and two Busy give 0x00020003: Full in the low half, Busy in the high half.
  EXPECT_EQ(word, 2u << 16 | 3u);
  EXPECT_EQ(*reinterpret_cast<const uint64_t*>(stream_.Header() + 12 + kCapacity + 4), markBefore);

  // The second instance plays the drain. One Full arrives between its report and ForgetLost, and
  // forgetting subtracts what was reported (3 and 2) rather than zeroing, so Full 1 and Busy 0
  // remain.
  TSharedMemoryStream second(kIronveilMapFileName, kCapacity);
  const TLostRecords seen = second.LostRecords();
  EXPECT_EQ(seen.Full, 3u);
  EXPECT_EQ(seen.Busy, 2u);
  stream_.CountLost(TLostReason::Full);  // after the drain looked
  second.ForgetLost(seen);
  EXPECT_EQ(stream_.LostRecords().Full, 1u) << "what came after the report stays";
  EXPECT_EQ(stream_.LostRecords().Busy, 0u);
}

TEST_F(SharedMemoryStreamTest, LostRecordCountsStopAtTheirCeiling) {
  // 65545 Busy counts pin the high half at 65535, and the 10 beyond do not show in LostRecords.
  // The next Full still lands as 1 in the low half.
  for (uint32_t i = 0; i < kLostRecordsCeiling + 10; ++i) stream_.CountLost(TLostReason::Busy);
  stream_.CountLost(TLostReason::Full);
  EXPECT_EQ(stream_.LostRecords().Busy, kLostRecordsCeiling) << "never wraps into the other count";
  EXPECT_EQ(stream_.LostRecords().Full, 1u);
}

// The filter's append: written whole, or counted with its reason.
TEST_F(SharedMemoryStreamTest, AppendRecordCountsWhatItCannotAppend) {
  // A 4-byte record fits an empty segment, and nothing is counted lost.
  EXPECT_EQ(stream_.AppendRecord("r1\r\n", 10), TAppendResult::Appended);
  EXPECT_EQ(Data(stream_), "r1\r\n");
  EXPECT_FALSE(stream_.LostRecords().Any());

  // SetSize leaves only 3 free bytes. Seek to the end keeps Position at the end of the data, a
  // header CheckRecords accepts, so the 4-byte append fails for room alone and is counted Full.
  stream_.SetSize(kCapacity - 3);
  stream_.Seek(0, soEnd);
  EXPECT_EQ(stream_.AppendRecord("r2\r\n", 10), TAppendResult::Full);
  EXPECT_EQ(stream_.GetSize(), kCapacity - 3) << "dropped whole";
  stream_.Clear();

  // Another thread keeps the mutex past the writer's wait.
  std::promise<void> taken, done;
  // The holder thread opens its own instance and keeps the mutex until done is set. Waiting on
  // taken makes sure the append starts only once the lock is held, so its 10 ms wait runs out and
  // the record is counted Busy. Clear did not reset the earlier Full, so each count ends at 1.
  std::thread holder([&] {
    TSharedMemoryStream other(kIronveilMapFileName, kCapacity);
    const ScopedLock lock = other.Access();
    taken.set_value();
    done.get_future().wait();
  });
  taken.get_future().wait();
  EXPECT_EQ(stream_.AppendRecord("r3\r\n", 10), TAppendResult::Busy);
  done.set_value();
  holder.join();
  EXPECT_EQ(stream_.GetSize(), 0);
  EXPECT_EQ(stream_.LostRecords().Full, 1u);
  EXPECT_EQ(stream_.LostRecords().Busy, 1u);
}

// Lost records are reported by the next drain even when every writer has gone meanwhile.
TEST(SharedMemoryStreamLife, LostRecordCountsOutliveTheLastHolder) {
  // A segment holding only a lost count still outlives its last holder: the next instance opens
  // with ERROR_SUCCESS and reads Busy 1. ForgetLost then empties the counts, so nothing is left to
  // keep this segment.
  TempRuntimeDir runtime;
  {
    TSharedMemoryStream first(kIronveilMapFileName, kCapacity);
    first.CountLost(TLostReason::Busy);
  }
  TSharedMemoryStream again(kIronveilMapFileName, kCapacity);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(again.LostRecords().Busy, 1u);
  again.ForgetLost(again.LostRecords());
}

// The service's watch sees size, capacity and lost records without holding the segment.
TEST(SegmentWatch, SeesTheSegmentWithoutHoldingIt) {
  // Before any segment exists, Look finds nothing. While the filter holds it, each glance shows
  // the current Size and counts without the mutex. Once the filter clears and closes, the file is
  // gone although the watch kept looking, and a later Look finds the new segment made under the
  // same name.
  TempRuntimeDir runtime;
  TSegmentWatch watch(kIronveilMapFileName);
  EXPECT_FALSE(watch.Look()) << "no segment yet";
  {
    TSharedMemoryStream filter(kIronveilMapFileName, kCapacity);
    filter.Write("abc\r\n", 5);
    filter.CountLost(TLostReason::Full);
    auto glance = watch.Look();
    ASSERT_TRUE(glance);
    EXPECT_EQ(glance->Size, 5);
    EXPECT_EQ(glance->Capacity, kCapacity);
    EXPECT_EQ(glance->Lost.Full, 1u);
    filter.Write("de", 2);
    filter.ForgetLost(filter.LostRecords());
    glance = watch.Look();
    ASSERT_TRUE(glance);
    EXPECT_EQ(glance->Size, 7);
    EXPECT_FALSE(glance->Lost.Any());
    filter.Clear();
  }
  EXPECT_FALSE(std::filesystem::exists(ObjectFilePath("map", kIronveilMapFileName)))
      << "the watch does not keep the segment";
  EXPECT_FALSE(watch.Look());
  TSharedMemoryStream next(kIronveilMapFileName, kCapacity);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "nobody held it";
  next.Write("x", 1);
  const auto glance = watch.Look();
  ASSERT_TRUE(glance) << "a new segment under the name is seen";
  EXPECT_EQ(glance->Size, 1);
  next.Clear();
}

TEST_F(SharedMemoryStreamTest, ExactFitIsWrittenOneByteMoreIsDroppedWhole) {
  // Starting from the capacity minus 10, an 11-byte write is rejected whole. The byte at the next
  // offset stays 0 from the zero-filled creation, showing nothing was copied. Exactly 10 bytes
  // fill the area, and any further byte is refused.
  const std::string head(kCapacity - 10, 'h');
  ASSERT_EQ(stream_.Write(head.data(), static_cast<int32_t>(head.size())), kCapacity - 10);
  EXPECT_EQ(stream_.Write("0123456789X", 11), 0);
  EXPECT_EQ(stream_.GetSize(), kCapacity - 10) << "nothing of the record is written";
  EXPECT_EQ(stream_.GetPosition(), kCapacity - 10);
  EXPECT_EQ(stream_.Memory()[kCapacity - 10], 0);
  EXPECT_EQ(stream_.Write("0123456789", 10), 10) << "ends exactly on offset 102400";
  EXPECT_EQ(stream_.GetSize(), kCapacity);
  EXPECT_EQ(stream_.Write("x", 1), 0);
}

// One Write case: Size and Position set before the write, the count written, the expected result,
// and Size and Position afterwards.
struct WriteCase {
  const char* name;
  int32_t size;
  int32_t position;
  int32_t count;
  int32_t result;
  int32_t sizeAfter;
  int32_t positionAfter;
};

// Lets gtest print a case by its name.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteRules : public ::testing::TestWithParam<WriteCase> {};

// Capacity 100, filled with '.' so stale bytes are visible. SetSize and Seek put the header in
// place unchecked. A write succeeds only when Position + count is at most 100; Size then becomes
// the larger of Size and the write's end. For example, 10/20/5 gives 25/25, and 10/2/3 gives Size
// 10, Position 5. The byte string clamps a negative count to an empty string.
TEST_P(WriteRules, FollowTheSharedSizeAndPosition) {
  TempRuntimeDir runtime;
  const WriteCase& c = GetParam();
  TSharedMemoryStream stream("_Rules", 100);
  std::memset(stream.Memory(), '.', 100);
  stream.SetSize(c.size);
  stream.Seek(c.position, soBeginning);
  const std::string bytes(static_cast<size_t>(std::max(0, c.count)), 'w');
  EXPECT_EQ(stream.Write(bytes.data(), c.count), c.result);
  EXPECT_EQ(stream.HeaderSize(), c.sizeAfter);
  EXPECT_EQ(stream.HeaderPosition(), c.positionAfter);
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryStream, WriteRules,
                         ::testing::Values(WriteCase{"append", 10, 10, 5, 5, 15, 15},
                                           WriteCase{"overwriteInside", 10, 2, 3, 3, 10, 5},
                                           WriteCase{"pastSizeExtends", 10, 20, 5, 5, 25, 25},
                                           WriteCase{"exactFit", 90, 90, 10, 10, 100, 100},
                                           WriteCase{"oneOver", 90, 90, 11, 0, 90, 90},
                                           WriteCase{"negativePosition", 10, -1, 5, 0, 10, -1},
                                           WriteCase{"negativeCount", 10, 10, -1, 0, 10, 10},
                                           WriteCase{"emptyAtStart", 0, 0, 0, 0, 0, 0},
                                           WriteCase{"positionBeyondCapacity", 10, 200, 1, 0, 10,
                                                     200}),
                         ivl::testing::CaseName());

// Seeking past Size and writing leaves bytes 2 to 7 as they were, so the stale 'Z' at 5 survives.
// The gap is not zero-filled, and Size becomes 8 + 2 = 10.
TEST_F(SharedMemoryStreamTest, GapAfterSeekKeepsItsBytes) {
  stream_.Write("ab", 2);
  stream_.Memory()[5] = 'Z';  // left over from an earlier use
  stream_.Seek(8, soBeginning);
  EXPECT_EQ(stream_.Write("cd", 2), 2);
  EXPECT_EQ(stream_.GetSize(), 10);
  EXPECT_EQ(stream_.Memory()[5], 'Z');
}

// Reads return 0 with Position at or beyond Size, with a negative Position (left at -1), or with a
// negative count. From Position 1, a 16-byte read gets only 5 - 1 = 4 bytes, and Position moves to
// 5.
TEST_F(SharedMemoryStreamTest, ReadRules) {
  stream_.Write("hello", 5);
  char buffer[16] = {};
  EXPECT_EQ(stream_.Read(buffer, 4), 0) << "position at size";
  stream_.Seek(10, soBeginning);
  EXPECT_EQ(stream_.Read(buffer, 4), 0) << "position beyond size";
  stream_.Seek(-1, soBeginning);
  EXPECT_EQ(stream_.Read(buffer, 4), 0);
  EXPECT_EQ(stream_.GetPosition(), -1);
  stream_.Seek(1, soBeginning);
  EXPECT_EQ(stream_.Read(buffer, -1), 0);
  EXPECT_EQ(stream_.Read(buffer, 16), 4);
  EXPECT_EQ(std::string(buffer, 4), "ello");
  EXPECT_EQ(stream_.GetPosition(), 5);
}

// From the end, -2 gives 10 - 2 = 8. The unknown origin 7 leaves 8, and -20 from there gives -12
// with no clamp.
TEST_F(SharedMemoryStreamTest, SeekOrigins) {
  stream_.Write("0123456789", 10);
  EXPECT_EQ(stream_.Seek(3, soBeginning), 3);
  EXPECT_EQ(stream_.Seek(4, soCurrent), 7);
  EXPECT_EQ(stream_.Seek(-2, soEnd), 8);
  EXPECT_EQ(stream_.Seek(5, 7), 8) << "an unknown origin leaves the position";
  EXPECT_EQ(stream_.Seek(-20, soCurrent), -12) << "no bounds check";
}

// Growing exactly to the capacity is allowed and leaves Position at 5. One byte more throws with
// the capacity in the message and leaves Size at 102400. Clear then zeroes both fields.
TEST_F(SharedMemoryStreamTest, SetSizeUpToTheCapacity) {
  stream_.Seek(5, soBeginning);
  stream_.SetSize(102400);
  EXPECT_EQ(stream_.GetSize(), 102400);
  EXPECT_EQ(stream_.GetPosition(), 5);
  try {
    stream_.SetSize(102401);
    FAIL() << "no exception";
  } catch (const EMapStreamExcept& e) {
    EXPECT_STREQ(e.what(), "Map Stream is of a fixed size, cannot grow beyond 102400 bytes");
  }
  EXPECT_EQ(stream_.GetSize(), 102400);
  stream_.Clear();
  EXPECT_EQ(stream_.GetSize(), 0);
  EXPECT_EQ(stream_.GetPosition(), 0);
}

// The source is read from its start even though it sits at 4, and the segment's Position stays 3.
// A source one byte over the capacity throws and leaves the earlier data in place.
TEST_F(SharedMemoryStreamTest, LoadAndSaveStreams) {
  stream_.Seek(3, soBeginning);
  TMemoryStream source("records\r\n");
  source.Seek(4, soBeginning);
  stream_.LoadFromStream(source);
  EXPECT_EQ(Data(stream_), "records\r\n");
  EXPECT_EQ(stream_.GetPosition(), 3) << "position untouched";

  TMemoryStream dest;
  stream_.SaveToStream(dest);
  EXPECT_EQ(dest.View(), "records\r\n");
  EXPECT_EQ(stream_.GetPosition(), 3);

  TMemoryStream tooBig(std::string(kCapacity + 1, 'x'));
  EXPECT_THROW(stream_.LoadFromStream(tooBig), EMapStreamExcept);
  EXPECT_EQ(Data(stream_), "records\r\n");

  const std::string file = runtime_.Base() + "/load.bin";
  std::ofstream(file, std::ios::binary) << "from file";
  stream_.LoadFromFile(file);
  EXPECT_EQ(Data(stream_), "from file");
}

// Trace output is sent to a file to check which path each save took. The empty segment's first
// save creates an empty file, then two saves each append the 5 used bytes, and Position is not
// used. The lines searched for come from the create path, the append path and SaveToStream.
TEST_F(SharedMemoryStreamTest, SaveToFileAppendsAndTraces) {
  const std::string trace = runtime_.Base() + "/trace.txt";
  SetTraceSink(trace);
  const std::string file = runtime_.Base() + "/IVLTransDBFile.db";
  stream_.SaveToFile(file);
  EXPECT_EQ(ReadWholeFile(file), "") << "an empty segment still creates the file";

  stream_.Write("one\r\n", 5);
  stream_.SaveToFile(file);
  stream_.SaveToFile(file);
  SetTraceSink("");
  EXPECT_EQ(ReadWholeFile(file), "one\r\none\r\n");
  EXPECT_EQ(stream_.GetPosition(), 5);

  const std::string lines = ReadWholeFile(trace);
  EXPECT_NE(lines.find("檔案不存在,create"), std::string::npos) << lines;
  EXPECT_NE(lines.find("檔案已存在,append"), std::string::npos) << lines;
  EXPECT_NE(lines.find("SaveToStream"), std::string::npos) << lines;
}

// The holder opens the file with write sharing denied, so SaveToFile's exclusive open fails with
// EFOpenError, leaving both file and segment unchanged. A path under a missing directory fails to
// create with EFCreateError.
TEST_F(SharedMemoryStreamTest, SaveToFileRaisesWhileTheFileIsHeld) {
  const std::string file = runtime_.Base() + "/IVLTransDBFile.db";
  std::ofstream(file) << "kept";
  stream_.Write("new\r\n", 5);
  {
    TFileStream holder(file, fmOpenRead | fmShareDenyWrite);
    EXPECT_THROW(stream_.SaveToFile(file), EFOpenError);
  }
  EXPECT_EQ(ReadWholeFile(file), "kept");
  EXPECT_EQ(Data(stream_), "new\r\n") << "the segment is unchanged";
  EXPECT_THROW(stream_.SaveToFile(runtime_.Base() + "/no/dir/x.db"), EFCreateError);
}

// Size and Capacity are both set to 0x7FFFFFF0, yet bounds follow the mapped view. At Position
// 102399, a 2-byte write does not fit and returns 0, and an 8-byte read returns only the 1 byte
// left in the view. SaveToStream writes 102400 bytes, and the counts and mark beyond the data are
// neither read as data nor changed.
TEST_F(SharedMemoryStreamTest, CorruptHeaderCannotReachPastTheView) {
  // Another holder may write any header; the bounds stay those of the mapped segment: the data
  // area ends where the lost-record counts begin (right after the 102400), the drain mark after.
  const int32_t viewData = kCapacity;
  const uint32_t mark = stream_.DrainGeneration();
  uint8_t* capacity = stream_.Header() + 8;
  const int32_t huge = 0x7FFFFFF0;
  std::memcpy(capacity, &huge, 4);
  std::memcpy(stream_.Header(), &huge, 4);
  stream_.Seek(viewData - 1, soBeginning);
  EXPECT_EQ(stream_.Write("xy", 2), 0);
  char buffer[8];
  EXPECT_EQ(stream_.Read(buffer, 8), 1);
  TMemoryStream dest;
  stream_.SaveToStream(dest);
  EXPECT_EQ(dest.GetSize(), viewData);
  EXPECT_EQ(stream_.DrainGeneration(), mark) << "the drain mark is out of reach";
  EXPECT_EQ(stream_.PendingDrained(), 0);
  EXPECT_FALSE(stream_.LostRecords().Any()) << "so are the lost-record counts";
}

// The runtime directory is pointed below a regular file, so the map file cannot be made and the
// constructor raises EMapStreamCreate with its fixed message.
TEST(SharedMemoryStreamErrors, UnusableRuntimeDirRaisesMapStreamCreate) {
  TempRuntimeDir runtime;
  const std::string notADir = runtime.Base() + "/file";
  std::ofstream(notADir) << "x";
  ::setenv("IVL_RUNTIME_DIR", (notADir + "/run").c_str(), 1);
  try {
    TSharedMemoryStream stream(kIronveilMapFileName, kCapacity);
    FAIL() << "no exception";
  } catch (const EMapStreamCreate& e) {
    EXPECT_STREQ(e.what(), "Unable to map file to memory buffer");
  }
}

TEST(SharedMemoryStreamErrors, MutexThatCannotBeOpenedRaisesMutexCreate) {
  TempRuntimeDir runtime;
  {
    // This empty segment goes with its holder, leaving the directory free for the mutex's name. A
    // directory in the mutex file's place then makes the constructor raise EMutexCreate, so the
    // temporary is never built.
    TSharedMemoryStream make(kIronveilMapFileName, kCapacity);  // creates the runtime dir
  }
  // A directory in the mutex's place cannot be opened as its object file.
  ASSERT_EQ(::mkdir(ObjectFilePath("mtx", "_IronveilMapFile-Mutex").c_str(), 0700), 0);
  EXPECT_THROW(TSharedMemoryStream(kIronveilMapFileName, kCapacity), EMutexCreate);
}

}  // namespace
}  // namespace ivl
