// A named mutex or semaphore whose file something outside cuts short, or writes over with bytes
// no process leaves, while processes use it: nobody dies (a touch past the file's end is SIGBUS),
// the file is made whole again with a fresh state, the mend is told once, and whoever held the
// lock before has lost it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/last_error.h"
#include "platform/ipc/named_mutex.h"
#include "platform/ipc/named_semaphore.h"
#include "platform/ipc/object_file.h"
#include "platform/ipc/test_support.h"

namespace ivl {
namespace {

using testing::ForkChild;
using testing::TempRuntimeDir;
using testing::WaitChild;

constexpr const char* kName = "_IronveilMapFile-Mutex";

enum class Kind { Mutex, Semaphore };
// Who notices the cut first: another process that waits (from before the cut, or after it), or
// the holder itself, waiting again or releasing.
enum class Noticer { OtherProcessWaiting, OtherProcessWaits, HolderWaitsAgain, HolderReleases };

// Written over, not cut: the whole file with this byte.
constexpr off_t kOverwritten = -1;

struct CutCase {
  const char* label;
  Kind kind;
  off_t cutTo;  // kOverwritten: not cut but written over
};

// Mutex file: the pthread mutex (40 bytes), then the owner record (16). Semaphore file: a mutex,
// then the count.
const CutCase kCuts[] = {
    {"MutexToNothing", Kind::Mutex, 0},
    {"MutexIntoThePthreadMutex", Kind::Mutex, 20},
    {"MutexIntoTheOwnerRecord", Kind::Mutex, 48},
    {"MutexWrittenOver", Kind::Mutex, kOverwritten},
    {"SemaphoreToNothing", Kind::Semaphore, 0},
    {"SemaphorePartWay", Kind::Semaphore, 60},
    {"SemaphoreWrittenOver", Kind::Semaphore, kOverwritten},
};

// Cuts the file, or writes it over whole with bytes no process leaves.
bool Damage(const std::string& path, off_t cutTo, off_t whole) {
  if (cutTo != kOverwritten) return ::truncate(path.c_str(), cutTo) == 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string garbage(static_cast<size_t>(whole), 'x');
  const bool written = ::pwrite(fd, garbage.data(), garbage.size(), 0) == whole;
  ::close(fd);
  return written;
}

// The first line a mend tells.
std::string MendText(Kind kind, off_t cutTo, off_t whole) {
  const std::string object = std::string(kind == Kind::Mutex ? "The mutex" : "The semaphore") +
                             " \"" + kName + "\" had its ";
  if (cutTo == kOverwritten)
    return object + "state overwritten from outside the system (its " + std::to_string(whole) +
           " bytes were no state a process leaves); it was made whole again";
  return object + "file cut short to " + std::to_string(cutTo) + " of its " +
         std::to_string(whole) + " bytes from outside the system; it was made whole again";
}

void PrintTo(const CutCase& cut, std::ostream* out) { *out << cut.label; }

const Noticer kNoticers[] = {Noticer::OtherProcessWaiting, Noticer::OtherProcessWaits,
                             Noticer::HolderWaitsAgain, Noticer::HolderReleases};

// Opens the object; what it tells about a mend goes to `tellFd`, a line each.
std::unique_ptr<NamedLock> OpenLock(Kind kind, int tellFd) {
  const auto tell = [tellFd](const std::string& text) {
    const std::string line = text + "\n";
    if (::write(tellFd, line.data(), line.size()) < 0) ::_exit(90);
  };
  if (kind == Kind::Mutex) {
    auto mutex = NamedMutex::Create(kName);
    if (mutex) mutex->SetOnMend(tell);
    return mutex;
  }
  auto semaphore = NamedSemaphore::Create(kName);
  if (semaphore) semaphore->SetOnMend(tell);
  return semaphore;
}

bool Held(WaitResult result) {
  return result == WaitResult::Signaled || result == WaitResult::Abandoned;
}

// A release of a lock that was lost fails and says so.
bool LostRelease(NamedLock& lock) {
  if (lock.Release()) return false;
  const uint32_t error = GetLastError();
  return error == ERROR_NOT_OWNER || error == ERROR_TOO_MANY_POSTS;
}

char ReadByte(int fd) {
  char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : '\0';
}

void WriteByte(int fd, char c) {
  if (::write(fd, &c, 1) != 1) ::_exit(91);
}

// Everything told through the pipe, once this process's writing end is closed (the children's
// ended with them).
std::string AllTold(int tell[2]) {
  ::close(tell[1]);
  std::string told;
  char buffer[4096];
  for (ssize_t n = 0; (n = ::read(tell[0], buffer, sizeof buffer)) > 0;)
    told.append(buffer, static_cast<size_t>(n));
  return told;
}

off_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class LockFileCut : public ::testing::TestWithParam<std::tuple<CutCase, Noticer>> {};

TEST_P(LockFileCut, NobodyDiesTheMendIsToldOnceAndTheLockWorksAgain) {
  const auto [cut, noticer] = GetParam();
  TempRuntimeDir runtime;
  int tell[2];
  int holderReady[2];
  int holderGo[2];
  int waiterReady[2];
  int waiterGo[2];
  for (int* p : {tell, holderReady, holderGo, waiterReady, waiterGo}) ASSERT_EQ(::pipe(p), 0);

  // This process keeps the object alive and never touches its state.
  auto keeper = OpenLock(cut.kind, tell[1]);
  ASSERT_NE(keeper, nullptr);
  const std::string path = ObjectFilePath(cut.kind == Kind::Mutex ? "mtx" : "sem", kName);
  const off_t whole = FileSize(path);
  ASSERT_GT(whole, cut.cutTo);

  const pid_t holder = ForkChild([&] {
    auto lock = OpenLock(cut.kind, tell[1]);
    if (!lock || lock->Wait(5000) != WaitResult::Signaled) return 1;
    WriteByte(holderReady[1], 'h');
    if (ReadByte(holderGo[0]) != 'g') return 2;
    if (noticer == Noticer::HolderWaitsAgain) {
      if (!Held(lock->Wait(5000))) return 3;
      if (!lock->Release()) return 4;
      return LostRelease(*lock) ? 0 : 5;
    }
    if (!LostRelease(*lock)) return 6;
    if (!Held(lock->Wait(5000))) return 7;
    return lock->Release() ? 0 : 8;
  });
  const pid_t waiter = ForkChild([&] {
    auto lock = OpenLock(cut.kind, tell[1]);
    if (!lock) return 1;
    WriteByte(waiterReady[1], 'o');
    if (noticer != Noticer::OtherProcessWaiting && ReadByte(waiterGo[0]) != 'g') return 2;
    if (noticer == Noticer::HolderWaitsAgain || noticer == Noticer::HolderReleases) return 0;
    if (lock->Wait(5000) != WaitResult::Signaled) return 3;
    return lock->Release() ? 0 : 4;
  });
  // Ours closed, a child that ends early gives an end of file instead of a wait for ever.
  ::close(holderReady[1]);
  ::close(waiterReady[1]);
  ASSERT_EQ(ReadByte(holderReady[0]), 'h');
  ASSERT_EQ(ReadByte(waiterReady[0]), 'o');

  // Most likely inside its wait by now; a waiter not yet there meets the cut as the next one does.
  if (noticer == Noticer::OtherProcessWaiting)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(Damage(path, cut.cutTo, whole));
  WriteByte(waiterGo[1], 'g');
  EXPECT_EQ(WaitChild(waiter), 0) << "the other process's wait";
  WriteByte(holderGo[1], 'g');
  EXPECT_EQ(WaitChild(holder), 0) << "the holder that lost it";
  EXPECT_EQ(FileSize(path), whole) << "made whole again";

  // Another process takes and releases it as a fresh one; a semaphore counts as created.
  const pid_t later = ForkChild([&] {
    auto lock = OpenLock(cut.kind, tell[1]);
    if (!lock) return 1;
    if (auto* semaphore = dynamic_cast<NamedSemaphore*>(lock.get());
        semaphore != nullptr && semaphore->Count() != 1)
      return 2;
    if (lock->Wait(0) != WaitResult::Signaled) return 3;
    if (lock->Wait(0) == WaitResult::Signaled && cut.kind == Kind::Semaphore) return 4;
    if (cut.kind == Kind::Mutex && !lock->Release()) return 5;
    if (!lock->Release()) return 6;
    if (auto* mutex = dynamic_cast<NamedMutex*>(lock.get());
        mutex != nullptr && mutex->CurrentHolder().pid != 0)
      return 7;
    return lock->Release() ? 8 : 0;
  });
  EXPECT_EQ(WaitChild(later), 0);

  keeper.reset();
  const std::string told = AllTold(tell);
  std::vector<std::string> lines;
  std::istringstream in(told);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1U) << told;
  const std::string expected = MendText(cut.kind, cut.cutTo, whole);
  EXPECT_EQ(lines[0].rfind(expected, 0), 0U) << lines[0];
  EXPECT_NE(lines[0].find("whoever held it has lost it"), std::string::npos) << lines[0];
  for (int* p : {holderGo, waiterGo}) {
    ::close(p[0]);
    ::close(p[1]);
  }
  ::close(holderReady[0]);
  ::close(waiterReady[0]);
  ::close(tell[0]);
}

std::string CaseName(const ::testing::TestParamInfo<LockFileCut::ParamType>& param) {
  const char* const noticers[] = {"OtherProcessWaiting", "OtherProcessWaits", "HolderWaitsAgain",
                                  "HolderReleases"};
  return std::string(std::get<0>(param.param).label) + "_" +
         noticers[static_cast<int>(std::get<1>(param.param))];
}

INSTANTIATE_TEST_SUITE_P(Cuts, LockFileCut,
                         ::testing::Combine(::testing::ValuesIn(kCuts),
                                            ::testing::ValuesIn(kNoticers)),
                         CaseName);

// The holder's own process goes on after another process mended the file: another of its threads
// takes the new state (the loser's entry in the lock library's list of held robust mutexes must
// not lead into it), the loser's release fails, and both threads lock other robust mutexes and
// this one again without harm.
TEST(LockFileCutInProcess, AnotherThreadOfTheLosersProcessTakesTheNewStateCleanly) {
  TempRuntimeDir runtime;
  int tell[2];
  int ready[2];
  int go[2];
  for (int* p : {tell, ready, go}) ASSERT_EQ(::pipe(p), 0);
  auto keeper = OpenLock(Kind::Mutex, tell[1]);
  ASSERT_NE(keeper, nullptr);
  const pid_t loser = ForkChild([&] {
    auto lock = OpenLock(Kind::Mutex, tell[1]);
    auto other = NamedMutex::Create("another");
    if (!lock || !other) return 1;
    int result = 0;
    std::thread first([&] {
      if (lock->Wait(1000) != WaitResult::Signaled) result = 2;
      WriteByte(ready[1], 'h');
      if (ReadByte(go[0]) != 'g') result = 3;
      int second = 0;
      std::thread([&] {
        if (lock->Wait(2000) != WaitResult::Signaled) second = 4;
        if (other->Wait(0) != WaitResult::Signaled || !other->Release()) second = 5;
        if (!lock->Release()) second = 6;
      }).join();
      if (second != 0) result = second;
      if (!LostRelease(*lock)) result = 7;
      for (int i = 0; i < 3 && result == 0; ++i) {
        if (other->Wait(0) != WaitResult::Signaled) result = 8;
        if (lock->Wait(0) != WaitResult::Signaled) result = 9;
        if (!lock->Release() || !other->Release()) result = 10;
      }
    });
    first.join();
    return result;
  });
  ::close(ready[1]);  // a child that ends early gives an end of file
  ASSERT_EQ(ReadByte(ready[0]), 'h');
  ASSERT_EQ(::truncate(ObjectFilePath("mtx", kName).c_str(), 0), 0);
  const pid_t mender = ForkChild([&] {
    auto lock = OpenLock(Kind::Mutex, tell[1]);
    if (!lock || lock->Wait(2000) != WaitResult::Signaled) return 1;
    return lock->Release() ? 0 : 2;
  });
  EXPECT_EQ(WaitChild(mender), 0);
  WriteByte(go[1], 'g');
  EXPECT_EQ(WaitChild(loser), 0);
  const pid_t later = ForkChild([&] {
    auto lock = OpenLock(Kind::Mutex, tell[1]);
    if (!lock || lock->Wait(0) != WaitResult::Signaled) return 1;
    return lock->Release() ? 0 : 2;
  });
  EXPECT_EQ(WaitChild(later), 0);
  keeper.reset();
  const std::string told = AllTold(tell);
  EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
  ::close(go[0]);
  ::close(go[1]);
  ::close(ready[0]);
  ::close(tell[0]);
}

// Cut into the state while nobody holds it: the page stays, so nothing dies and the mutex still
// excludes; the first wait that finds it busy makes the file whole again (the one who had it
// since has lost it), and says so once.
TEST(LockFileCutInProcess, AFreeMutexCutIntoItsStateIsMendedByTheFirstWaitThatFindsItBusy) {
  TempRuntimeDir runtime;
  int tell[2];
  int ready[2];
  int go[2];
  for (int* p : {tell, ready, go}) ASSERT_EQ(::pipe(p), 0);
  auto keeper = OpenLock(Kind::Mutex, tell[1]);
  ASSERT_NE(keeper, nullptr);
  const std::string path = ObjectFilePath("mtx", kName);
  ASSERT_EQ(::truncate(path.c_str(), 8), 0);
  const pid_t holder = ForkChild([&] {
    auto lock = OpenLock(Kind::Mutex, tell[1]);
    if (!lock || lock->Wait(1000) != WaitResult::Signaled) return 1;
    WriteByte(ready[1], 'h');
    if (ReadByte(go[0]) != 'g') return 2;
    return LostRelease(*lock) ? 0 : 3;
  });
  ::close(ready[1]);  // a child that ends early gives an end of file
  ASSERT_EQ(ReadByte(ready[0]), 'h');
  const pid_t waiter = ForkChild([&] {
    auto lock = OpenLock(Kind::Mutex, tell[1]);
    if (!lock || lock->Wait(5000) != WaitResult::Signaled) return 1;
    return lock->Release() ? 0 : 2;
  });
  EXPECT_EQ(WaitChild(waiter), 0);
  WriteByte(go[1], 'g');
  EXPECT_EQ(WaitChild(holder), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 56);
  keeper.reset();
  const std::string told = AllTold(tell);
  EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
  EXPECT_NE(told.find("cut short to 8 of its 56 bytes"), std::string::npos) << told;
  ::close(go[0]);
  ::close(go[1]);
  ::close(ready[0]);
  ::close(tell[0]);
}

// A file that cannot be given its length back (here: beyond the process's file size limit) fails
// the wait with the reason, told once, and nothing past the cut is touched; once it can be, it is.
TEST(LockFileCutInProcess, AMutexThatCannotBeMadeWholeFailsTheWaitUntilItCan) {
  TempRuntimeDir runtime;
  int tell[2];
  ASSERT_EQ(::pipe(tell), 0);
  const pid_t child = ForkChild([&] {
    auto lock = OpenLock(Kind::Mutex, tell[1]);
    auto* mutex = dynamic_cast<NamedMutex*>(lock.get());
    if (mutex == nullptr || mutex->Wait(0) != WaitResult::Signaled) return 1;
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    const rlimit small{16, limit.rlim_max};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 3;
    if (::truncate(ObjectFilePath("mtx", kName).c_str(), 0) != 0) return 4;
    if (mutex->CurrentHolder().pid != 0) return 5;
    if (mutex->Wait(0) != WaitResult::Failed || GetLastError() == ERROR_SUCCESS) return 6;
    if (mutex->Wait(50) != WaitResult::Failed) return 7;
    if (mutex->Release()) return 8;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 9;
    if (mutex->Wait(0) != WaitResult::Signaled) return 10;
    if (mutex->CurrentHolder().pid != ::getpid()) return 11;
    return mutex->Release() ? 0 : 12;
  });
  EXPECT_EQ(WaitChild(child), 0);
  const std::string told = AllTold(tell);
  ::close(tell[0]);
  EXPECT_NE(told.find("cannot be made whole again"), std::string::npos) << told;
  EXPECT_EQ(told.find("cannot be made whole again"), told.rfind("cannot be made whole again"))
      << "told once while it cannot be: " << told;
  EXPECT_NE(told.find("; it was made whole again"), std::string::npos) << told;
}

}  // namespace
}  // namespace ivl
