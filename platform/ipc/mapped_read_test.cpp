#include "platform/ipc/mapped_read.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/ipc/test_support.h"
#include "tests/support/case_name.h"

namespace ivl::ipc_detail {
namespace {

constexpr size_t kPage = 4096;

// A file of three pages mapped shared, as the named objects are; the file can be cut short
// under the mapping.
class CutMapping {
 public:
  CutMapping() {
    path_ = runtime_.Base() + "/cut";
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0 || ::ftruncate(fd_, 3 * kPage) != 0) return;
    void* view = ::mmap(nullptr, 3 * kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (view == MAP_FAILED) return;
    view_ = static_cast<uint8_t*>(view);
    for (size_t i = 0; i < 3 * kPage; ++i) view_[i] = static_cast<uint8_t>(i % 251 + 1);
  }
  ~CutMapping() {
    if (view_ != nullptr) ::munmap(view_, 3 * kPage);
    if (fd_ >= 0) ::close(fd_);
  }
  CutMapping(const CutMapping&) = delete;
  CutMapping& operator=(const CutMapping&) = delete;

  bool Ready() const { return view_ != nullptr; }
  bool CutTo(off_t length) const { return ::ftruncate(fd_, length) == 0; }
  uint8_t* View() const { return view_; }

 private:
  testing::TempRuntimeDir runtime_;
  std::string path_;
  int fd_ = -1;
  uint8_t* view_ = nullptr;
};

struct ReadCase {
  const char* name;
  off_t cutTo;       // the file's length under the mapping
  size_t at;         // where the read is
  bool readable;     // whether its page is still there
  uint8_t expected;  // the first byte read when it is
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class MappedRead : public ::testing::TestWithParam<ReadCase> {};

// A page the cut took away answers false where the process would have died; the pages before
// it, and the part of a page the cut went into (zeros from the cut on), read as they are.
TEST_P(MappedRead, APageThatACutTookAwayAnswersFalseAndNobodyDies) {
  const ReadCase& c = GetParam();
  CutMapping mapping;
  ASSERT_TRUE(mapping.Ready());
  ASSERT_TRUE(mapping.CutTo(c.cutTo));
  uint64_t value = 0xFFFF'FFFF'FFFF'FFFF;
  EXPECT_EQ(ReadMapped(mapping.View() + c.at, &value, sizeof value), c.readable);
  if (c.readable) {
    EXPECT_EQ(value & 0xFF, c.expected);
  }
  // And again: the handler is still in place and the signal not left blocked.
  EXPECT_EQ(ReadMapped(mapping.View() + c.at, &value, 1), c.readable);
  // Made whole, every page reads (zeros where the cut was).
  ASSERT_TRUE(mapping.CutTo(3 * kPage));
  EXPECT_TRUE(ReadMapped(mapping.View() + c.at, &value, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MappedRead,
    ::testing::Values(ReadCase{"Whole", 3 * kPage, 3 * kPage - 8, true, (3 * kPage - 8) % 251 + 1},
                      ReadCase{"CutToNothing", 0, 0, false, 0},
                      ReadCase{"LastPageGone", 2 * kPage, 3 * kPage - 1, false, 0},
                      ReadCase{"BeforeTheCut", kPage + 10, 5, true, 5 % 251 + 1},
                      ReadCase{"IntoThePageOfTheCut", kPage + 10, kPage + 20, true, 0}),
    testing::CaseName());

// Copies out of, into and within a view that straddle the cut answer false and leave the
// process alive; a copy wholly before the cut is whole, and a guarded body that nests another
// guarded touch is left where the fault met it.
TEST(MappedCopy, ACopyAcrossTheCutAnswersFalseAndNobodyDies) {
  CutMapping mapping;
  ASSERT_TRUE(mapping.Ready());
  ASSERT_TRUE(mapping.CutTo(kPage + 10));
  uint8_t* view = mapping.View();
  std::string out(2 * kPage, 'x');
  EXPECT_FALSE(CopyFromMapped(out.data(), view + kPage / 2, out.size()));
  EXPECT_TRUE(CopyFromMapped(out.data(), view, kPage));
  EXPECT_EQ(static_cast<uint8_t>(out[5]), 5 % 251 + 1);
  const std::string in(2 * kPage, 'y');
  EXPECT_FALSE(CopyToMapped(view + kPage, in.data(), in.size()));
  EXPECT_TRUE(CopyToMapped(view, in.data(), 100));
  EXPECT_EQ(view[99], 'y');
  EXPECT_FALSE(MoveInMapped(view, view + 2 * kPage, 100));
  EXPECT_FALSE(MoveInMapped(view + 2 * kPage, view, 100));
  EXPECT_TRUE(MoveInMapped(view + 1, view, 50));

  int reached = 0;
  EXPECT_FALSE(Guarded([&] {
    reached = 1;
    uint8_t byte = 0;
    EXPECT_FALSE(ReadMapped(view + 2 * kPage, &byte, 1)) << "the inner guard answers";
    reached = 2;
    *static_cast<volatile uint8_t*>(view + 2 * kPage) = 1;
    reached = 3;
  }));
  EXPECT_EQ(reached, 2);
  // Whole again: every copy lands.
  ASSERT_TRUE(mapping.CutTo(3 * kPage));
  EXPECT_TRUE(CopyToMapped(view + kPage, in.data(), in.size()));
  EXPECT_TRUE(CopyFromMapped(out.data(), view + kPage, out.size()));
  EXPECT_EQ(out, in);
}

// A fault that is no read of ours still meets the handler the program had: its own, or the
// default action. Each runs in a fresh process, where the reads have not installed theirs yet.
void ExitOnBus(int) { std::_Exit(42); }

void FaultOutsideARead(bool ownHandler) {
  struct sigaction action {};
  action.sa_handler = ownHandler ? &ExitOnBus : SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
  CutMapping mapping;
  if (!mapping.Ready()) std::_Exit(3);
  uint8_t byte = 0;
  if (!ReadMapped(mapping.View(), &byte, 1)) std::_Exit(4);  // installs the handler
  if (!mapping.CutTo(0)) std::_Exit(5);
  if (ReadMapped(mapping.View(), &byte, 1)) std::_Exit(6);
  *static_cast<volatile uint8_t*>(mapping.View()) = 1;  // a plain write past the end
  std::_Exit(7);
}

TEST(MappedReadDeathTest, AFaultOutsideAReadReachesTheProgramsHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FaultOutsideARead(true), ::testing::ExitedWithCode(42), "");
}

TEST(MappedReadDeathTest, AFaultOutsideAReadStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FaultOutsideARead(false), ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
}  // namespace ivl::ipc_detail
