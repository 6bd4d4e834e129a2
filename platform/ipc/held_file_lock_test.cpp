// A process of the objects' group that takes a lock on an object's file and keeps it: nobody
// waits for it without an end. An open fails after a short wait, naming who holds the lock when
// the system can tell; a holder's close ends (the file stays for the next create); a mend that
// needs the guard fails and says why; once the lock goes, everything works again.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/last_error.h"
#include "platform/ipc/named_mutex.h"
#include "platform/ipc/object_file.h"
#include "platform/ipc/test_support.h"
#include "tests/support/case_name.h"

namespace ivl {
namespace {

using testing::ForkChild;
using testing::TempRuntimeDir;
using testing::WaitChild;

constexpr const char* kName = "_IronveilMapFile-Mutex";

struct HeldLock {
  const char* name;
  int command;  // F_SETLK: a classic lock, owned by the process; F_OFD_SETLK: by the open
  short type;   // a read lock on the whole file lets the holders keep theirs
  off_t start;
  off_t length;  // 0: to the end of the file, however long
  bool named;    // the system tells the holder's process
};

const HeldLock kHeldLocks[] = {
    {"ClassicReadLockOnTheWholeFile", F_SETLK, F_RDLCK, 0, 0, true},
    {"ClassicLockOnTheGuardByte", F_SETLK, F_WRLCK, 1, 1, true},
    {"DescriptionLockOnTheGuardByte", F_OFD_SETLK, F_WRLCK, 1, 1, false},
};

void PrintTo(const HeldLock& held, std::ostream* out) { *out << held.name; }

char ReadByte(int fd) {
  char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : '\0';
}

// Long enough for a loaded machine, far short of "for ever".
constexpr auto kEnds = std::chrono::seconds(10);

// Runs body in a child and gives its result, or -1 when it did not end within kEnds.
int InChild(const std::function<int()>& body) { return WaitChild(ForkChild(body), kEnds); }

class HeldFileLock : public ::testing::TestWithParam<HeldLock> {};

TEST_P(HeldFileLock, NoWaitWithoutAnEndAndTheHolderIsNamed) {
  const HeldLock& held = GetParam();
  TempRuntimeDir runtime;
  // Opened before the lock is taken: a holder whose close must end.
  auto keeper = NamedMutex::Create(kName);
  ASSERT_NE(keeper, nullptr);
  const std::string path = ObjectFilePath("mtx", kName);

  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t locker = ForkChild([&] {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = held.type;
    lock.l_whence = SEEK_SET;
    lock.l_start = held.start;
    lock.l_len = held.length;
    if (fd < 0 || ::fcntl(fd, held.command, &lock) != 0) return 1;
    if (::write(ready[1], "l", 1) != 1) return 2;
    return ReadByte(go[0]) == 'g' ? 0 : 3;
  });
  ::close(ready[1]);
  ASSERT_EQ(ReadByte(ready[0]), 'l');
  const std::string holder =
      held.named ? "is held by process " + std::to_string(locker) : std::string("is held by ");

  // A new holder's open fails after a short wait and says who keeps it.
  int tell[2];
  ASSERT_EQ(::pipe(tell), 0);
  EXPECT_EQ(InChild([&] {
              if (NamedMutex::Create(kName) != nullptr) return 1;
              if (GetLastError() != ERROR_SHARING_VIOLATION) return 2;
              const std::string text = LastErrorMessage();
              return ::write(tell[1], text.data(), text.size()) > 0 ? 0 : 3;
            }),
            0);
  ::close(tell[1]);
  std::string told;
  char buffer[512];
  for (ssize_t n = 0; (n = ::read(tell[0], buffer, sizeof buffer)) > 0;)
    told.append(buffer, static_cast<size_t>(n));
  ::close(tell[0]);
  EXPECT_NE(told.find("File in use by another process (the lock on " + path + " " + holder),
            std::string::npos)
      << told;

  // A mend that needs the guard fails, told once; a holder's close ends.
  EXPECT_EQ(InChild([&] {
              std::string mends;
              keeper->SetOnMend([&](const std::string& text) { mends += text + "\n"; });
              if (::truncate(path.c_str(), 0) != 0) return 1;
              if (keeper->Wait(0) != WaitResult::Failed) return 2;
              if (keeper->Wait(100) != WaitResult::Failed) return 3;
              if (mends.find("cannot be made whole again (File in use by another process (the "
                             "lock on " +
                             path + " " + holder) == std::string::npos)
                return 4;
              if (mends.find("cannot be made whole") != mends.rfind("cannot be made whole"))
                return 5;      // told once
              keeper.reset();  // the close ends too
              return 0;
            }),
            0);

  // Once the lock goes, the file is mended and the mutex had as ever.
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  EXPECT_EQ(WaitChild(locker), 0);
  EXPECT_EQ(InChild([&] {
              auto mutex = NamedMutex::Create(kName);
              if (mutex == nullptr || mutex->Wait(1000) != WaitResult::Signaled) return 1;
              return mutex->Release() ? 0 : 2;
            }),
            0);
  for (int fd : {ready[0], go[0], go[1]}) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Locks, HeldFileLock, ::testing::ValuesIn(kHeldLocks), testing::CaseName());

}  // namespace
}  // namespace ivl
