/*
 * Tests for NamedSemaphore, each in its own temporary runtime directory. They cover a count-one
 * semaphore that is not recursive, can be released by another thread and never goes past its
 * maximum. They cover one semaphore shared with a forked child that blocks until the parent
 * releases, and a lock taken over from a holder killed while holding it. The last test rejects
 * counts that make no sense.
 */
#include "platform/ipc/named_semaphore.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/last_error.h"
#include "platform/ipc/test_support.h"

namespace ivl {
namespace {

using testing::ForkChild;
using testing::TempRuntimeDir;
using testing::WaitChild;

TEST(NamedSemaphore, CountOneReleasedByAnyThread) {
  TempRuntimeDir runtime;
  auto semaphore = NamedSemaphore::Create("corvane ivl config file semaphore");
  ASSERT_NE(semaphore, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(semaphore->Count(), 1);
  ASSERT_EQ(semaphore->Wait(), WaitResult::Signaled);
  // The only count is taken, so a second wait by the same thread finds zero and times out at once;
  // nothing remembers who took it.
  EXPECT_EQ(semaphore->Wait(0), WaitResult::Timeout) << "not recursive: a count, not an owner";
  EXPECT_EQ(semaphore->Wait(20), WaitResult::Timeout);
  EXPECT_EQ(GetLastError(), WAIT_TIMEOUT);

  bool released = false;
  // Release compares the recorded holder with the process id, not the thread, so a release from
  // another thread of this process succeeds.
  std::thread([&] { released = semaphore->Release(); }).join();
  EXPECT_TRUE(released);
  // The count is back at 1, which is the maximum, so Release sees value >= maximum and refuses.
  EXPECT_FALSE(semaphore->Release()) << "never beyond the maximum count";
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(semaphore->Count(), 1);
}

TEST(NamedSemaphore, SharedBetweenProcesses) {
  TempRuntimeDir runtime;
  auto semaphore = NamedSemaphore::Create("s");
  ASSERT_NE(semaphore, nullptr);
  ASSERT_EQ(semaphore->Wait(), WaitResult::Signaled);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ForkChild([&] {
    auto same = NamedSemaphore::Create("s");
    // The parent's hold makes this a second holder, so Create reports ERROR_ALREADY_EXISTS and the
    // counts it passes are not used.
    if (!same || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
    if (same->Wait(0) != WaitResult::Timeout) return 2;
    const char c = 'w';
    // The byte tells the parent that the child has already seen the count taken, so the parent's
    // release comes after the child's Wait(0).
    if (::write(ready[1], &c, 1) != 1) return 3;
    if (same->Wait(10000) != WaitResult::Signaled) return 4;  // the parent releases
    return same->Release() ? 0 : 5;
  });
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_TRUE(semaphore->Release());
  EXPECT_EQ(WaitChild(child), 0);
  EXPECT_EQ(semaphore->Wait(0), WaitResult::Signaled);
  ::close(ready[0]);
  ::close(ready[1]);
}

// A process killed between its wait and its release (the log service in the middle of a drain)
// must not lock everybody else out for as long as others keep the semaphore open.
TEST(NamedSemaphore, LockOfAProcessThatDiedHoldingItIsTakenOver) {
  TempRuntimeDir runtime;
  auto semaphore = NamedSemaphore::Create("corvane ivl db file semaphore");
  ASSERT_NE(semaphore, nullptr);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ForkChild([&] {
    auto same = NamedSemaphore::Create("corvane ivl db file semaphore");
    if (!same || same->Wait(1000) != WaitResult::Signaled) return 1;
    const char c = 'h';
    if (::write(ready[1], &c, 1) != 1) return 2;
    ::pause();
    return 3;
  });
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // The wait lasts past two 100 ms holder checks, but the recorded holder is alive, so it is not
  // taken over.
  EXPECT_EQ(semaphore->Wait(250), WaitResult::Timeout) << "a live holder keeps it";
  ::kill(holder, SIGKILL);
  EXPECT_EQ(WaitChild(holder), -1);

  // The count stays 0. The holder check finds the recorded pid gone and re-records this process as
  // the holder without posting the count.
  EXPECT_EQ(semaphore->Wait(5000), WaitResult::Signaled) << "taken over from the dead holder";
  EXPECT_EQ(semaphore->Count(), 0);
  // The record now names this living process, so no further takeover can happen.
  EXPECT_EQ(semaphore->Wait(150), WaitResult::Timeout) << "ours now, and we live";
  EXPECT_TRUE(semaphore->Release());
  EXPECT_EQ(semaphore->Count(), 1);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(NamedSemaphore, RejectsBadCounts) {
  TempRuntimeDir runtime;
  // An initial count above the maximum is refused before any file is made, so the Open after it
  // finds no holder.
  EXPECT_EQ(NamedSemaphore::Create("x", 2, 1), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(NamedSemaphore::Open("x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace ivl
