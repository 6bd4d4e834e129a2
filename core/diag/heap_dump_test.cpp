/*
 * Tests how dump files are named, numbered and permissioned, the report text and file bytes
 * DumpHeap produces, zero-filling of unreadable pages, the empty result when no file can be
 * created, and which mappings ProcessHeaps lists. The HeapDump fixture moves the current directory
 * into a fresh temporary folder before each test and back afterwards, so each test's dump
 * numbering starts at 1. The tests point DumpHeap at their own vectors or mmap'd pages, so the
 * expected bytes are known in advance.
 */
#include "core/diag/heap_dump.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/diag/test_support.h"

namespace ivl {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Runs each test inside its own temporary current directory, where dump files go.
class HeapDump : public ::testing::Test {
 protected:
  // The previous directory is saved before changing it so TearDown can restore it; every dump file
  // of the test lands in dir.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }
  // Builds the expected file name from the current date, the same way DumpHeap names its files.
  static std::string TodayName(int number) {
    return DumpFileName(TDateTime::Now().Decode(), number);
  }

  TempDir dir;

 private:
  std::filesystem::path previous_;
};

TEST(DumpFileName, Format) {
  const struct {
    DateTimeParts day;
    int number;
    const char* name;
  } cases[] = {
      {{2009, 3, 17}, 1, "dump17032009-1.dmp"},
      {{2009, 3, 17}, 2, "dump17032009-2.dmp"},
      {{2024, 12, 1}, 10, "dump01122024-10.dmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(DumpFileName(c.day, c.number), c.name);
}

// With number 2 already present, the first dump takes 1 and the second skips 2 and takes 3. The
// taken file keeps its content, and the new file is created with owner-only mode.
TEST_F(HeapDump, NumbersCountUpAndSkipTakenOnes) {
  std::vector<char> block(100, 'A');
  const HeapInfo heap{reinterpret_cast<uintptr_t>(block.data()), block.size()};
  // Pre-creating number 2 forces the second dump to skip over an existing file.
  std::ofstream(TodayName(2)) << "taken";
  const std::string first = DumpHeap(heap);
  const std::string second = DumpHeap(heap);
  EXPECT_NE(first.find("Head Dump : " + TodayName(1) + "\r\n"), std::string::npos);
  EXPECT_NE(second.find("Head Dump : " + TodayName(3) + "\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(TodayName(2)), "taken");
  EXPECT_EQ(ReadFile(TodayName(1)), std::string(100, 'A'));
  struct stat info {};
  ASSERT_EQ(::stat(TodayName(1).c_str(), &info), 0);
  // Masks the permission bits: 0600 is read and write for the owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(HeapDump, TextAndBytes) {
  std::vector<char> block(5000);
  // Fills the block with varying values rather than one constant, so that misordered or dropped
  // bytes show up in the comparison.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  const auto address = reinterpret_cast<uintptr_t>(block.data());
  const std::string text = DumpHeap({address, block.size()});
  // The address is printed as at least 8 uppercase hex digits, for example 0x1000 as "00001000";
  // wider addresses print in full.
  const std::string hex = fmt::format("{:08X}", address);
  // 5000 appears as "5,000" with thousands separators, and the offset line reads 0 because each
  // heap gets its own file.
  EXPECT_EQ(text, "Heap ID : 0x" + hex + "\r\nHead Dump : " + TodayName(1) + "\r\nAddress : 0x" +
                      hex +
                      "\r\nBlock Size : 5,000\r\nFlags :  FIXED\r\nLock Count : 0\r\n"
                      "File Offset In Dump : 0 - 0x00000000\r\n\r\n");
  EXPECT_EQ(ReadFile(TodayName(1)), std::string(block.begin(), block.end()));
}

// The middle page of three is made PROT_NONE. The dump must still be three pages long, with that
// page written as zeros and its neighbours intact.
TEST_F(HeapDump, UnreadablePagesAreZeros) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* mapped =
      ::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* bytes = static_cast<char*>(mapped);
  std::fill(bytes, bytes + 3 * page, 'z');
  ASSERT_EQ(::mprotect(bytes + page, page, PROT_NONE), 0);
  DumpHeap({reinterpret_cast<uintptr_t>(bytes), 3 * page});
  // The file is read before munmap, but the check does not depend on the mapping still existing.
  const std::string content = ReadFile(TodayName(1));
  ::munmap(mapped, 3 * page);
  ASSERT_EQ(content.size(), 3 * page);
  EXPECT_EQ(content.substr(0, page), std::string(page, 'z'));
  EXPECT_EQ(content.substr(page, page), std::string(page, '\0'));
  EXPECT_EQ(content.substr(2 * page), std::string(page, 'z'));
}

// The directory is made read and execute only, so no file can be created in it. Permissions are
// restored before any skip or check, so TempDir can clean up.
TEST_F(HeapDump, NoFileNoText) {
  std::filesystem::permissions(
      dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  std::vector<char> block(10, 'A');
  // A user for whom permission checks do not apply, such as root, can still write, so the test is
  // skipped.
  const bool canStillWrite = ::access(".", W_OK) == 0;  // e.g. running as root
  const std::string text = DumpHeap({reinterpret_cast<uintptr_t>(block.data()), block.size()});
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  if (canStillWrite) GTEST_SKIP() << "permissions do not apply to this user";
  EXPECT_EQ(text, "");
}

// A fresh 2-page anonymous mapping must lie inside some listed heap. The check uses containment
// rather than equality because a listed mapping may cover more than the test's own pages. It also
// checks that no heap exceeds kMaxHeapBytes.
TEST(ProcessHeaps, ListsWritableAnonymousMappings) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* mapped =
      ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const auto heaps = ProcessHeaps();
  ASSERT_TRUE(heaps.has_value());
  const auto address = reinterpret_cast<uintptr_t>(mapped);
  bool found = false;
  for (const HeapInfo& heap : *heaps) {
    found = found || (heap.Address <= address && address + 2 * page <= heap.Address + heap.Size);
    EXPECT_LE(heap.Size, kMaxHeapBytes);
  }
  EXPECT_TRUE(found);
  // Code of the program is not a heap.
  const auto code = reinterpret_cast<uintptr_t>(&ProcessHeaps);
  for (const HeapInfo& heap : *heaps)
    EXPECT_FALSE(heap.Address <= code && code < heap.Address + heap.Size);
  ::munmap(mapped, 2 * page);
}

}  // namespace
}  // namespace ivl
