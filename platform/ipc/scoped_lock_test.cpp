/*
 * Tests ScopedLock against both kinds of named lock in the LockKind table, each test in a fresh
 * temporary runtime directory. Holding is checked from outside: FreeForOthers opens its own handle
 * on another thread and tries a zero wait, which succeeds only when nobody holds the lock. A last
 * test forks a child that exits holding a mutex and expects the parent's next wait to report it
 * abandoned.
 */
#include "platform/ipc/scoped_lock.h"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "base/last_error.h"
#include "platform/ipc/named_mutex.h"
#include "platform/ipc/named_semaphore.h"
#include "platform/ipc/test_support.h"
#include "tests/support/case_name.h"

namespace ivl {
namespace {

using testing::ForkChild;
using testing::TempRuntimeDir;
using testing::WaitChild;

// One kind of named lock, made fresh by name.
struct LockKind {
  const char* name;
  std::function<std::unique_ptr<NamedLock>(const std::string&)> make;
};

void PrintTo(const LockKind& kind, std::ostream* os) { *os << kind.name; }

const LockKind kKinds[] = {
    {"semaphore",
     [](const std::string& n) -> std::unique_ptr<NamedLock> { return NamedSemaphore::Create(n); }},
    {"mutex",
     [](const std::string& n) -> std::unique_ptr<NamedLock> { return NamedMutex::Create(n); }},
};

class ScopedLockTest : public ::testing::TestWithParam<LockKind> {
 protected:
  // Whether another thread (with its own handle) can take the lock now; it gives it back.
  bool FreeForOthers() {
    bool free = false;
    // A separate thread with its own handle, so the try is made the way another owner would make
    // it.
    std::thread other([&] {
      auto handle = GetParam().make("lock");
      ScopedLock lock(*handle, 0);
      free = lock.Owns();
    });
    other.join();
    return free;
  }

  // A member, so every test's objects live in a runtime directory of their own and the earlier
  // settings come back when the test ends.
  TempRuntimeDir runtime_;
};

TEST_P(ScopedLockTest, HoldsForItsScopeAndReleasesOnce) {
  auto handle = GetParam().make("lock");
  ASSERT_NE(handle, nullptr);
  {
    ScopedLock lock(*handle, 1000);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock.Result(), WaitResult::Signaled);
    EXPECT_FALSE(lock.Abandoned());
    EXPECT_FALSE(FreeForOthers());
  }
  EXPECT_TRUE(FreeForOthers());
  EXPECT_TRUE(FreeForOthers()) << "released exactly once, not beyond";
}

TEST_P(ScopedLockTest, TimeoutHoldsNothingAndReleasesNothing) {
  auto handle = GetParam().make("lock");
  ScopedLock held(*handle);
  ASSERT_TRUE(held);
  std::atomic<int> result{-1};
  std::atomic<bool> owned{true};
  std::thread other([&] {
    auto mine = GetParam().make("lock");
    {
      // A 20 ms wait while the test's own lock is held: it must end with Timeout, and this
      // object's end must then release nothing.
      ScopedLock lock(*mine, 20);
      result = static_cast<int>(lock.Result());
      owned = lock.Owns();
    }
  });
  other.join();
  EXPECT_EQ(result, static_cast<int>(WaitResult::Timeout));
  EXPECT_FALSE(owned);
  EXPECT_FALSE(FreeForOthers()) << "a lock that timed out must not release the holder's lock";
}

TEST_P(ScopedLockTest, MovesOwnershipAndReleasesEarly) {
  auto handle = GetParam().make("lock");
  ScopedLock first(*handle);
  ScopedLock second(std::move(first));
  EXPECT_FALSE(first.Owns());  // NOLINT(bugprone-use-after-move): a moved-from lock holds nothing
  ASSERT_TRUE(second.Owns());
  EXPECT_FALSE(FreeForOthers());
  EXPECT_TRUE(second.Release());
  EXPECT_FALSE(second.Owns());
  EXPECT_TRUE(FreeForOthers());
  // Nothing is held after the early release, so a second Release fails with ERROR_NOT_OWNER
  // instead of releasing again.
  EXPECT_FALSE(second.Release());
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ScopedLockTest, ::testing::ValuesIn(kKinds),
                         ivl::testing::CaseName());

TEST(ScopedLock, ReportsAMutexWhoseOwnerDiedHoldingIt) {
  TempRuntimeDir runtime;
  auto mutex = NamedMutex::Create("segment-Mutex");
  ASSERT_NE(mutex, nullptr);
  // The child takes the mutex through its own handle; _exit skips the ScopedLock's destructor, so
  // the mutex stays held by an owner that has died.
  const pid_t child = ForkChild([] {
    auto mine = NamedMutex::Create("segment-Mutex");
    ScopedLock lock(*mine);
    if (!lock) return 1;
    ::_exit(0);  // ends holding it
  });
  ASSERT_EQ(WaitChild(child), 0);
  {
    ScopedLock lock(*mutex, 1000);
    EXPECT_TRUE(lock.Owns());
    EXPECT_TRUE(lock.Abandoned());
    EXPECT_EQ(lock.Result(), WaitResult::Abandoned);
  }
  // A zero wait: the scope above released the abandoned mutex, so it must be free and give a plain
  // Signaled now.
  ScopedLock again(*mutex, 0);
  EXPECT_EQ(again.Result(), WaitResult::Signaled) << "usable again after the abandoned owner";
}

}  // namespace
}  // namespace ivl
