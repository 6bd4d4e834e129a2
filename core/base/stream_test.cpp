/*
 * Tests TMemoryStream and TFileStream against the contract TStream declares: partial Read and
 * Write counts, the three Seek origins, SetSize, and the all-or-nothing helpers that raise on a
 * short transfer. Each file test runs in its own temporary directory and first creates its content
 * with fmCreate before reopening the file in other modes. Share modes are checked inside one
 * process, by keeping one stream open while a second is opened, and across processes with fork.
 * Flock locks belong to each open, so a second open in the same process is refused just as one in
 * another process would be.
 */
#include "core/base/stream.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace ivl {
namespace {

// Traces one memory stream. After writing 5 bytes the position and size are both 5. A read of 8
// from position 1 returns only the 4 bytes left, and a further read at the end returns 0.
TEST(MemoryStream, ReadWriteSeek) {
  TMemoryStream s;
  EXPECT_EQ(s.Write("hello", 5), 5);
  EXPECT_EQ(s.GetPosition(), 5);
  EXPECT_EQ(s.GetSize(), 5);
  s.SetPosition(1);
  char buffer[8] = {};
  EXPECT_EQ(s.Read(buffer, 8), 4);
  EXPECT_EQ(std::string(buffer, 4), "ello");
  EXPECT_EQ(s.Read(buffer, 8), 0);
  // On size 5, Seek(-2, soEnd) gives 3 and Seek(1, soCurrent) then gives 4. Writing two bytes
  // there overwrites index 4 and appends index 5, for size 6.
  EXPECT_EQ(s.Seek(-2, soEnd), 3);
  EXPECT_EQ(s.Seek(1, soCurrent), 4);
  EXPECT_EQ(s.Write("XY", 2), 2);  // overwrites and grows
  EXPECT_EQ(s.View(), "hellXY");
  s.SetPosition(10);  // past the end: a write fills the gap with zeros
  EXPECT_EQ(s.Write("!", 1), 1);
  // On size 6, position 10 leaves indices 6 to 9 as zero bytes before '!' at index 10, for size
  // 11.
  EXPECT_EQ(s.View(), std::string("hellXY\0\0\0\0!", 11));
  // Shrinking to 3 while the position is 11 pulls the position back to the new end.
  s.SetSize(3);
  EXPECT_EQ(s.GetPosition(), 3);
  EXPECT_EQ(s.View(), "hel");
  // Negative and zero counts move nothing and return 0 instead of raising.
  EXPECT_EQ(s.Read(buffer, -1), 0);
  EXPECT_EQ(s.Write(buffer, 0), 0);
  // SetPosition accepts a negative position, but reads and writes there move nothing.
  s.SetPosition(-5);
  EXPECT_EQ(s.Read(buffer, 1), 0);
  EXPECT_EQ(s.Write("a", 1), 0);
}

// Position plus count here exceeds INT64_MAX, yet the write just returns 0 and the size stays 3.
TEST(MemoryStream, HugePositionsNeitherThrowNorOverflow) {
  TMemoryStream s(std::string_view("abc"));
  s.SetPosition(std::numeric_limits<int64_t>::max() - 1);
  EXPECT_EQ(s.Write("abcd", 4), 0);
  // Both seeks would pass INT64_MAX (max plus max-1, and max plus size 3), and the expected result
  // is INT64_MAX itself, not a wrapped value.
  EXPECT_EQ(s.Seek(std::numeric_limits<int64_t>::max(), soCurrent),
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(s.Seek(std::numeric_limits<int64_t>::max(), soEnd),
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(s.GetSize(), 3);
}

TEST(MemoryStream, BufferHelpersAndCopy) {
  TMemoryStream source(std::string_view("0123456789"));
  char buffer[16];
  source.ReadBuffer(buffer, 4);
  // After 4 of 10 bytes only 6 remain, so asking for 7 raises EReadError.
  EXPECT_THROW(source.ReadBuffer(buffer, 7), EReadError);
  TMemoryStream target;
  target.WriteBuffer(std::string_view("<"));
  EXPECT_EQ(target.CopyFrom(source, 0), 10);  // 0: all of the source from its start
  source.SetPosition(2);
  // From position 2 the three bytes "234" are appended after the 11 bytes already in the target.
  EXPECT_EQ(target.CopyFrom(source, 3), 3);
  EXPECT_EQ(target.View(), "<0123456789234");
  // At position 9 only one byte remains, so a copy of 2 raises EReadError like ReadBuffer.
  source.SetPosition(9);
  EXPECT_THROW(target.CopyFrom(source, 2), EReadError);
}

// Each test gets a fresh directory, and path_ names a file in it that exists only once a test
// creates it.
class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  // The stream closes at the end of this scope, which releases the exclusive lock of fmCreate
  // before the caller reopens the file.
  void WriteFile(std::string_view bytes) {
    TFileStream f(path_, fmCreate);
    f.WriteBuffer(bytes);
  }
  testing::TempDir dir_;
  // Declared after dir_ so that dir_ is already constructed when this initializer calls dir_.File.
  const std::string path_ = dir_.File("file.bin");
};

TEST_F(FileStreamTest, CreateTruncatesAndUsesThePermissions) {
  WriteFile("a long first content");
  // The second create truncates, so nothing of the longer first content remains.
  WriteFile("short");
  EXPECT_EQ(ReadWholeFile(path_), "short");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0002, 0u);  // never world-writable
  // On an existing file fmCreate truncates again, to size 0.
  TFileStream f(path_, fmCreate);
  EXPECT_EQ(f.GetSize(), 0);
}

TEST_F(FileStreamTest, ReadWriteSeek) {
  WriteFile("0123456789");
  TFileStream f(path_, fmOpenReadWrite | fmShareExclusive);
  EXPECT_EQ(f.GetSize(), 10);
  EXPECT_EQ(f.Seek(-3, soEnd), 7);
  char buffer[8] = {};
  EXPECT_EQ(f.Read(buffer, 8), 3);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(f.Seek(2, soBeginning), 2);
  // Writing at position 2 overwrites "23" with "ab" and leaves the position at 4.
  f.WriteBuffer(std::string_view("ab"));
  EXPECT_EQ(f.GetPosition(), 4);
  // The position 4 is still inside the new size 5, so it stays where it was.
  f.SetSize(5);
  EXPECT_EQ(f.GetSize(), 5);
  EXPECT_EQ(f.GetPosition(), 4);
  EXPECT_EQ(f.FileName(), path_);
  EXPECT_GE(f.Handle(), 0);
}

TEST_F(FileStreamTest, MissingFileAndBadDirectory) {
  EXPECT_THROW(TFileStream(path_, fmOpenRead), EFOpenError);
  EXPECT_THROW(ReadWholeFile(path_), EFOpenError);
  // A missing parent directory makes creation fail with EFCreateError rather than EFOpenError.
  EXPECT_THROW(TFileStream(dir_.File("none/x"), fmCreate), EFCreateError);
  // The file is still missing, so the constructor throws and the message check runs.
  try {
    TFileStream f(path_, fmOpenRead);
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find(path_), std::string::npos);
  }
}

// A directory where a file is expected is told as one, by every mode, never read as a file of
// some enormous size.
TEST_F(FileStreamTest, DirectoryInPlaceOfTheFileIsSaidToBeOne) {
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  // Two read modes, an exclusive read-write mode and create must each raise an EStreamError whose
  // text names the path and carries the system message for a directory.
  for (const uint32_t mode :
       {uint32_t{fmOpenRead | fmShareDenyWrite}, uint32_t{fmOpenRead | fmShareDenyNone},
        uint32_t{fmOpenReadWrite | fmShareExclusive}, uint32_t{fmCreate}}) {
    SCOPED_TRACE(mode);
    try {
      TFileStream f(path_, mode);
      // Reached only when the constructor did not throw.
      ADD_FAILURE() << "opened";
    } catch (const EStreamError& e) {
      EXPECT_NE(std::string(e.what()).find(path_), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(ReadWholeFile(path_), EFOpenError);
}

// Whether an open in the given mode succeeds while another open holds the file.
struct ShareCase {
  // The mode of the open kept alive during the attempt.
  uint32_t held;
  // The mode tried while the first open is held.
  uint32_t second;
  // Whether the second open is expected to succeed.
  bool opens;
};

TEST_F(FileStreamTest, ShareModes) {
  // An exclusive holder, which includes a create, refuses every second open. A deny-write holder
  // admits readers but no writer or create. A holder with no share flag, or with deny-none, blocks
  // nothing, not even an exclusive open.
  const ShareCase cases[] = {
      {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareExclusive, false},
      {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyWrite, false},
      {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyNone, false},
      {fmOpenRead | fmShareExclusive, fmOpenRead, false},
      {fmOpenRead | fmShareExclusive, fmCreate, false},
      {fmCreate, fmOpenRead, false},
      {fmOpenReadWrite | fmShareExclusive, fmOpenWrite, false},
      {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
      {fmOpenRead | fmShareDenyWrite, fmOpenRead, true},
      {fmOpenRead | fmShareDenyWrite, fmOpenWrite | fmShareDenyNone, false},
      {fmOpenRead | fmShareDenyWrite, fmCreate, false},
      {fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareDenyNone, true},
      {fmOpenRead, fmOpenRead | fmShareExclusive, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.held << " then " << c.second);
    // Rewrites the four bytes each round, because a round whose holder is a create truncates the
    // file.
    WriteFile("data");
    {
      TFileStream held(path_, c.held);
      bool opened = true;
      try {
        TFileStream second(path_, c.second);
      } catch (const EFileStreamError&) {
        opened = false;
      }
      EXPECT_EQ(opened, c.opens);
    }
    // Once the holder is gone the file opens again; a refused create has not truncated it.
    TFileStream again(path_, fmOpenRead | fmShareExclusive);
    EXPECT_EQ(again.GetSize(), c.held == fmCreate ? 0 : 4);
  }
}

TEST_F(FileStreamTest, ExclusiveOpenBlocksAnotherProcess) {
  WriteFile("data");
  // The child's new open is its own open, so the lock this parent holds refuses it.
  TFileStream held(path_, fmOpenReadWrite | fmShareExclusive);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    try {
      TFileStream f(path_, fmOpenRead | fmShareDenyWrite);
    } catch (const EFOpenError&) {
      // Exit code 7 marks an open refused with EFOpenError, and the parent expects exactly that
      // code.
      code = 7;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

// Checks a file of 100003 bytes by length and tail, then that an empty file gives an empty string.
TEST_F(FileStreamTest, ReadWholeFile) {
  WriteFile(std::string(100000, 'z') + "end");
  const std::string bytes = ReadWholeFile(path_);
  EXPECT_EQ(bytes.size(), 100003u);
  EXPECT_EQ(bytes.substr(100000), "end");
  WriteFile("");
  EXPECT_EQ(ReadWholeFile(path_), "");
}

}  // namespace
}  // namespace ivl
