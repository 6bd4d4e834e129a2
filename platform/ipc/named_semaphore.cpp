#include "platform/ipc/named_semaphore.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "base/last_error.h"
#include "platform/ipc/shared_object.h"

namespace ivl {

// The shared state: a process-shared POSIX semaphore for the count, and a robust mutex that
// serialises releases (so the count never passes its maximum) and guards the holder record. A
// semaphore of maximum one is a lock: the process that took it is recorded (pid and start
// time, so a reused pid does not count), so that a waiter can take over from a holder that
// ended without releasing it.
struct NamedSemaphore::Shared {
  pthread_mutex_t releaseLock;
  sem_t count;
  int32_t maximum;
  int32_t holderPid;
  uint64_t holderStart;
};

namespace {

constexpr const char* kKind = "sem";
// How often a waiter on a lock looks whether its holder still lives.
constexpr uint32_t kHolderCheckMs = 100;
// How often a waiter tries to take a count.
constexpr uint32_t kPollMs = 1;
// How long a release waits for the short section another process may be in (stopped there, it
// must not stop everybody).
constexpr uint32_t kReleaseLockWaitMs = 1000;
// The kernel's largest process id: a holder record past it is none a process writes.
constexpr int32_t kMaxPid = 4194304;

// The start time of a process (clock ticks since boot, /proc/<pid>/stat field 22); 0 when it
// cannot be read.
uint64_t ProcessStartTime(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  // The command name in parentheses may hold blanks; the fields after it do not.
  const char* field = std::strrchr(text, ')');
  if (field == nullptr) return 0;
  for (int i = 2; i < 22 && field != nullptr; ++i) field = std::strchr(field + 1, ' ');
  return field != nullptr ? std::strtoull(field + 1, nullptr, 10) : 0;
}

// False only when the process is surely gone: no such pid, or another process under it now.
bool HolderAlive(pid_t pid, uint64_t start) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  const uint64_t now = ProcessStartTime(pid);
  return now == 0 || start == 0 || now == start;
}

// Locks the release lock; a releaser that died inside the short section leaves the count whole.
bool LockShared(pthread_mutex_t* lock) {
  const timespec deadline = ipc_detail::DeadlineAfter(kReleaseLockWaitMs);
  const int rc = pthread_mutex_clocklock(lock, CLOCK_MONOTONIC, &deadline);
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(lock);
    return true;
  }
  if (rc != 0) {
    SetLastError(ErrnoToErrorCode(rc));
    return false;
  }
  return true;
}

// A fresh state: the counts as created, nobody recorded. False with the last error set.
bool InitialiseState(void* state, int32_t initialCount, int32_t maximumCount) {
  auto* shared = static_cast<NamedSemaphore::Shared*>(state);
  const bool ok = ipc_detail::InitSharedMutex(&shared->releaseLock) == 0 &&
                  sem_init(&shared->count, 1, static_cast<unsigned>(initialCount)) == 0;
  shared->maximum = maximumCount;
  shared->holderPid = 0;
  shared->holderStart = 0;
  if (!ok) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return ok;
}

FreshState Fresh(int32_t initialCount, int32_t maximumCount) {
  return [=](void* state) { return InitialiseState(state, initialCount, maximumCount); };
}

}  // namespace

NamedSemaphore::NamedSemaphore() : NamedLock("semaphore", sizeof(Shared)) {}

std::unique_ptr<NamedSemaphore> NamedSemaphore::Create(std::string_view name, int32_t initialCount,
                                                       int32_t maximumCount) {
  if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Make(name, ObjectFile::Mode::CreateOrOpen, initialCount, maximumCount);
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::Open(std::string_view name) {
  return Make(name, ObjectFile::Mode::OpenExisting, 0, 1);
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::Make(std::string_view name, ObjectFile::Mode mode,
                                                     int32_t initialCount, int32_t maximumCount) {
  std::unique_ptr<NamedSemaphore> semaphore(new (std::nothrow) NamedSemaphore());
  if (!semaphore) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const auto initialise = [&](int fd) {
    return InitialiseLockFile(fd, sizeof(Shared), Fresh(initialCount, maximumCount));
  };
  if (!semaphore->file_.Open(kKind, name, mode, initialise)) return nullptr;
  void* view = ipc_detail::MapOpenedState(semaphore->file_.Fd(), sizeof(Shared));
  if (view == nullptr) return nullptr;
  semaphore->shared_ = static_cast<Shared*>(view);
  semaphore->name_ = std::string(name);
  // The counts a mend gives back: the creator's maximum; an opener that does not know the
  // initial count takes the maximum (the system's locks start free).
  semaphore->maximumCount_ = semaphore->Intact() ? std::max(semaphore->shared_->maximum, 1)
                             : mode == ObjectFile::Mode::CreateOrOpen ? maximumCount
                                                                      : 1;
  semaphore->initialCount_ = mode == ObjectFile::Mode::CreateOrOpen
                                 ? std::min(initialCount, semaphore->maximumCount_)
                                 : semaphore->maximumCount_;
  semaphore->mender_.Bind(name, Fresh(semaphore->initialCount_, semaphore->maximumCount_),
                          " with its count as created (" +
                              std::to_string(semaphore->initialCount_) + " of at most " +
                              std::to_string(semaphore->maximumCount_) + ")");
  return semaphore;
}

NamedSemaphore::~NamedSemaphore() {
  if (shared_ != nullptr) ::munmap(shared_, sizeof(Shared));
}

void NamedSemaphore::RecordHolder() {
  if (shared_->maximum != 1 || !LockShared(&shared_->releaseLock)) return;
  shared_->holderPid = static_cast<int32_t>(::getpid());
  shared_->holderStart = ProcessStartTime(::getpid());
  pthread_mutex_unlock(&shared_->releaseLock);
}

bool NamedSemaphore::TakeOverFromDeadHolder() {
  if (shared_->maximum != 1 || !LockShared(&shared_->releaseLock)) return false;
  int value = 1;
  bool taken = false;
  if (sem_getvalue(&shared_->count, &value) == 0 && value == 0 && shared_->holderPid > 0 &&
      !HolderAlive(shared_->holderPid, shared_->holderStart)) {
    // The count its holder took is ours now.
    shared_->holderPid = static_cast<int32_t>(::getpid());
    shared_->holderStart = ProcessStartTime(::getpid());
    taken = true;
  }
  pthread_mutex_unlock(&shared_->releaseLock);
  return taken;
}

bool NamedSemaphore::Sane() const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&shared_->releaseLock);
  const bool blank = std::all_of(bytes, bytes + sizeof shared_->releaseLock,
                                 [](unsigned char b) { return b == 0; });
  int value = -1;
  return !blank && shared_->maximum == maximumCount_ &&
         sem_getvalue(&shared_->count, &value) == 0 && value >= 0 && value <= maximumCount_ &&
         shared_->holderPid >= 0 && shared_->holderPid <= kMaxPid;
}

bool NamedSemaphore::MendOverwritten() {
  const std::lock_guard lock(mender_.Menders());
  // Every state a process leaves is sane: what is still wrong now was written from outside.
  return mender_.MendOverwritten([this] { return Intact() && !Sane(); });
}

bool NamedSemaphore::Mend() {
  const std::lock_guard lock(mender_.Menders());
  return mender_.MendCut();
}

WaitResult NamedSemaphore::Wait(uint32_t timeoutMs) {
  const bool forever = timeoutMs == kInfinite;
  const timespec deadline = ipc_detail::DeadlineAfter(forever ? 0 : timeoutMs);
  timespec holderCheck = ipc_detail::DeadlineAfter(kHolderCheckMs);
  while (true) {
    // Before anything of the state is touched: a file cut short would kill us (SIGBUS).
    if (!Intact() && !Mend()) return WaitResult::Failed;
    // Written over from outside: a count past the maximum would let everybody in.
    if (!Sane()) {
      if (!MendOverwritten()) return WaitResult::Failed;
      if (!Sane() && !forever && ipc_detail::Passed(deadline)) {
        SetLastError(WAIT_TIMEOUT);
        return WaitResult::Timeout;
      }
      continue;
    }
    if (sem_trywait(&shared_->count) == 0) {
      RecordHolder();
      return WaitResult::Signaled;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      SetLastErrorFromErrno();
      return WaitResult::Failed;
    }
    // Taken over from a holder that is gone (a lock only: the count of a semaphore of a larger
    // maximum has no single holder): the callers hold it as if it had been released. Looked at
    // every so often, and last of all when the wait ends.
    const bool expired = timeoutMs == 0 || (!forever && ipc_detail::Passed(deadline));
    if (expired || ipc_detail::Passed(holderCheck)) {
      if (TakeOverFromDeadHolder()) return WaitResult::Signaled;
      holderCheck = ipc_detail::DeadlineAfter(kHolderCheckMs);
    }
    if (expired) {
      SetLastError(WAIT_TIMEOUT);
      return WaitResult::Timeout;
    }
    // Polled rather than blocked in the library's wait: that touches the count as it ends, which
    // a file cut short in the meantime would not survive.
    timespec pause = ipc_detail::DeadlineAfter(kPollMs);
    if (!forever && ipc_detail::Before(deadline, pause)) pause = deadline;
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &pause, nullptr) == EINTR) {
    }
  }
}

bool NamedSemaphore::Release() {
  const bool intact = Intact();
  if (!intact || !Sane()) {
    // Its state is gone with the cut, or written over: whoever held a count has lost it.
    if (intact) {
      MendOverwritten();
    } else {
      Mend();
    }
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  if (!LockShared(&shared_->releaseLock)) return false;
  int value = 0;
  bool ok = false;
  if (sem_getvalue(&shared_->count, &value) != 0) {  // NOLINT(bugprone-branch-clone)
    SetLastErrorFromErrno();
  } else if (value >= shared_->maximum) {
    SetLastError(ERROR_TOO_MANY_POSTS);
  } else if (shared_->maximum == 1 && shared_->holderPid != 0 &&
             shared_->holderPid != static_cast<int32_t>(::getpid())) {
    // Another process holds the lock now: ours was lost (the state was re-made since).
    SetLastError(ERROR_NOT_OWNER);
  } else if (sem_post(&shared_->count) != 0) {
    SetLastErrorFromErrno();
  } else {
    shared_->holderPid = 0;
    ok = true;
  }
  pthread_mutex_unlock(&shared_->releaseLock);
  return ok;
}

int32_t NamedSemaphore::Count() const {
  if (!Intact()) return 0;
  int value = 0;
  sem_getvalue(&shared_->count, &value);
  return value;
}

}  // namespace ivl
