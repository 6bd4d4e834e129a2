// Another account reaches the objects only through the object group.
#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/last_error.h"
#include "platform/ipc/file_mapping.h"
#include "platform/ipc/message_socket.h"
#include "platform/ipc/named_mutex.h"
#include "platform/ipc/named_semaphore.h"
#include "platform/ipc/test_support.h"

namespace ivl {
namespace {

using testing::ForkChild;
using testing::TempRuntimeDir;
using testing::WaitChild;

constexpr gid_t kObjectGroup = 4242;
constexpr uid_t kNobody = 65534;

// In a child: becomes nobody, with or without the object group, and tries every object.
// Exit status: bit per object that could be opened (1 mutex, 2 semaphore, 4 mapping, 8 channel),
// 64 when every failure was "access denied", 100+ when the account could not be switched.
int TryAsOtherAccount(bool withGroup) {
  const gid_t groups[] = {kObjectGroup};
  if (::setgroups(withGroup ? 1 : 0, groups) != 0) return 101;
  if (::setgid(kNobody) != 0) return 102;
  if (::setuid(kNobody) != 0) return 103;
  int opened = 0;
  bool allDenied = true;
  const auto note = [&](bool ok, int bit) {
    if (ok) {
      opened |= bit;
    } else if (GetLastError() != ERROR_ACCESS_DENIED) {
      allDenied = false;
    }
  };
  note(NamedMutex::Create("_IronveilMapFile-Mutex") != nullptr, 1);
  note(NamedSemaphore::Create("corvane ivl db file semaphore") != nullptr, 2);
  note(FileMapping::Create("_IronveilMapFile", 102412) != nullptr, 4);
  MessageConnection client;
  note(client.Connect("msn_popup_pipe"), 8);
  return opened == 0 && allDenied ? 64 : opened;
}

TEST(ObjectAccess, OtherAccountNeedsTheGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch accounts";
  TempRuntimeDir runtime;
  ::setenv("IVL_GROUP", std::to_string(kObjectGroup).c_str(), 1);
  auto mutex = NamedMutex::Create("_IronveilMapFile-Mutex");
  auto semaphore = NamedSemaphore::Create("corvane ivl db file semaphore");
  auto mapping = FileMapping::Create("_IronveilMapFile", 102412);
  MessageListener listener;
  ASSERT_TRUE(mutex && semaphore && mapping);
  ASSERT_TRUE(listener.Listen("msn_popup_pipe", 4));

  EXPECT_EQ(WaitChild(ForkChild([] { return TryAsOtherAccount(false); })), 64);
  EXPECT_EQ(WaitChild(ForkChild([] { return TryAsOtherAccount(true); })), 1 | 2 | 4 | 8);
}

}  // namespace
}  // namespace ivl
