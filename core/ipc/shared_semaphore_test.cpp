/*
 * Checks three things: a second create of the same name opens the existing semaphore and shares
 * its one count, a create failure returns false with an emptied handle and a set last error, and
 * TSMPThread's constructor throws only when access is denied, keeping the other failures in
 * CreateError.
 */
#include "core/ipc/shared_semaphore.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/last_error.h"
#include "core/ipc/smp_thread.h"
#include "platform/ipc/test_support.h"

namespace ivl {
namespace {

using testing::ForkChild;
using testing::TempRuntimeDir;
using testing::WaitChild;

TEST(CreateSharedSemaphore, CreatesThenOpensTheSameSemaphore) {
  TempRuntimeDir runtime;
  SemaphoreHandle first;
  ASSERT_TRUE(CreateSharedSemaphore(first, kDbFileSemaphore));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  SemaphoreHandle second;
  ASSERT_TRUE(CreateSharedSemaphore(second, kDbFileSemaphore));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  // First takes the only count, so a zero wait through the second handle times out. A release
  // through the second handle frees it for either handle.
  ASSERT_EQ(first->Wait(), WaitResult::Signaled);
  EXPECT_EQ(second->Wait(0), WaitResult::Timeout) << "one count shared by both handles";
  EXPECT_TRUE(second->Release());
  EXPECT_EQ(second->Wait(0), WaitResult::Signaled);
  EXPECT_TRUE(first->Release());
}

TEST(CreateSharedSemaphore, FailureGivesFalseAndNoHandle) {
  TempRuntimeDir runtime;
  // A regular file used as a parent directory makes creating the runtime directory fail.
  const std::string notADir = runtime.Base() + "/file";
  std::ofstream(notADir) << "x";
  ::setenv("IVL_RUNTIME_DIR", (notADir + "/run").c_str(), 1);
  // The handle starts out non-empty so the test shows that a failure empties it.
  SemaphoreHandle handle = NamedSemaphore::Create("placeholder-to-be-reset");
  EXPECT_FALSE(CreateSharedSemaphore(handle, kConfigFileSemaphore));
  EXPECT_EQ(handle, nullptr);
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);

  ::setenv("IVL_RUNTIME_DIR", runtime.Dir().c_str(), 1);
  EXPECT_FALSE(CreateSharedSemaphore(handle, ""));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(TSMPThread, AccessDeniedRaisesOtherFailuresDoNot) {
  TempRuntimeDir runtime;
  {
    SemaphoreHandle made;  // creates the runtime dir, 0770 for root only
    ASSERT_TRUE(CreateSharedSemaphore(made, kOptionFileSemaphore));
  }
  // Only root can drop to another user. The child exits 10 if it cannot drop, 1 if no exception
  // was raised and 2 if the message differs.
  if (::geteuid() == 0) {
    const pid_t child = ForkChild([] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
      try {
        TSMPThread thread(kOptionFileSemaphore);
        return 1;
      } catch (const Exception& e) {
        return std::string(e.what()) == "Create Semaphore Fail: Access Deny" ? 0 : 2;
      }
    });
    EXPECT_EQ(WaitChild(child), 0);
  }
  // An invalid name is not an access denial, so nothing is thrown and the failure shows only
  // through Semaphore() and CreateError().
  TSMPThread invalid("");
  EXPECT_EQ(invalid.Semaphore(), nullptr);
  EXPECT_EQ(invalid.CreateError(), ERROR_INVALID_NAME);

  TSMPThread first(kOptionFileSemaphore);
  EXPECT_EQ(first.CreateError(), ERROR_SUCCESS);
  TSMPThread second(kOptionFileSemaphore);
  EXPECT_EQ(second.CreateError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(second.Semaphore(), nullptr);
}

}  // namespace
}  // namespace ivl
