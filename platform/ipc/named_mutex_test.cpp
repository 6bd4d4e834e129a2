/*
 * Tests of NamedMutex: recursive waits and owner-only release across two threads of one process,
 * abandonment when an owning child process is killed, and Open succeeding only while some process
 * holds the name.
 */
#include "platform/ipc/named_mutex.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/last_error.h"
#include "platform/ipc/test_support.h"

namespace ivl {
namespace {

using testing::ForkChild;
using testing::TempRuntimeDir;
using testing::WaitChild;

TEST(NamedMutex, WaitsTimeOutWhileAnotherThreadOwnsIt) {
  TempRuntimeDir runtime;
  auto mutex = NamedMutex::Create("m");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  ASSERT_EQ(mutex->Wait(), WaitResult::Signaled);
  // Depth is now 2, so the one Release below leaves it owned for the other thread to find busy.
  EXPECT_EQ(mutex->Wait(0), WaitResult::Signaled) << "the owner may wait again";
  EXPECT_TRUE(mutex->Release());

  std::atomic<int> zero{-1};
  std::atomic<int> timed{-1};
  std::atomic<int> release{-1};
  // The thread's own NamedMutex on the same name does not own it: both waits time out and its
  // Release fails with ERROR_NOT_OWNER.
  std::thread other([&] {
    auto same = NamedMutex::Create("m");
    zero = static_cast<int>(same->Wait(0));
    timed = static_cast<int>(same->Wait(30));
    release = same->Release() ? 1 : static_cast<int>(GetLastError());
  });
  other.join();
  EXPECT_EQ(zero, static_cast<int>(WaitResult::Timeout));
  EXPECT_EQ(timed, static_cast<int>(WaitResult::Timeout));
  EXPECT_EQ(release, static_cast<int>(ERROR_NOT_OWNER)) << "only the owner may release";
  // The second Release brings the depth to 0; a third has nothing left to release.
  EXPECT_TRUE(mutex->Release());
  EXPECT_FALSE(mutex->Release());
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST(NamedMutex, OwnerKilledGivesAbandonedToTheNextWaiter) {
  TempRuntimeDir runtime;
  auto mutex = NamedMutex::Create("segment-Mutex");
  ASSERT_NE(mutex, nullptr);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child writes to the pipe only once it owns the mutex, so the parent's Wait(0) is sure to
  // time out.
  const pid_t child = ForkChild([&] {
    auto mine = NamedMutex::Create("segment-Mutex");
    if (!mine || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
    if (mine->Wait() != WaitResult::Signaled) return 2;
    const char c = 'L';
    if (::write(ready[1], &c, 1) != 1) return 3;
    ::pause();
    return 4;
  });
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(mutex->Wait(0), WaitResult::Timeout);
  ::kill(child, SIGKILL);
  EXPECT_EQ(WaitChild(child), -1);

  // The killed owner never released, so the next wait takes the mutex as Abandoned and it stays
  // usable afterwards.
  EXPECT_EQ(mutex->Wait(5000), WaitResult::Abandoned);
  EXPECT_TRUE(mutex->Release());
  EXPECT_EQ(mutex->Wait(0), WaitResult::Signaled) << "the mutex stays usable";
  EXPECT_TRUE(mutex->Release());
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(NamedMutex, OpenExistingNeedsAHolder) {
  TempRuntimeDir runtime;
  EXPECT_EQ(NamedMutex::Open("nobody"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  auto held = NamedMutex::Create("nobody");
  auto opened = NamedMutex::Open("nobody");
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->Existed());
}

}  // namespace
}  // namespace ivl
