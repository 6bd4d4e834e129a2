#include "platform/ipc/named_mutex.h"

#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "base/last_error.h"
#include "platform/ipc/mapped_read.h"
#include "platform/ipc/shared_object.h"

namespace ivl {

// Beside the mutex, its owner for the messages of a long wait: set by the owner only, while it
// holds the mutex (depth counts the owner's nested waits).
struct NamedMutex::Shared {
  pthread_mutex_t mutex;
  int32_t holderPid;
  int32_t depth;
  int64_t sinceNs;  // CLOCK_MONOTONIC, the same clock in every process
};

namespace {

constexpr const char* kKind = "mtx";
// How often a waiter looks whether the file was cut short while it waits.
constexpr uint32_t kSliceMs = 100;
// Bounds of the owner's record that no process passes: the kernel's largest process id, and a
// nesting far deeper than any caller's.
constexpr int32_t kMaxPid = 4194304;
constexpr int32_t kMaxDepth = 1 << 20;

// A fresh state: not owned, nobody recorded. False with the last error set.
bool InitialiseState(void* state) {
  auto* shared = static_cast<NamedMutex::Shared*>(state);
  // Recursive: the owning thread may wait again, and only the owner may release.
  const int rc = ipc_detail::InitSharedMutex(&shared->mutex, PTHREAD_MUTEX_RECURSIVE);
  shared->holderPid = 0;
  shared->depth = 0;
  shared->sinceNs = 0;
  if (rc != 0) SetLastError(ErrnoToErrorCode(rc));
  return rc == 0;
}

// A state some process may leave: the lock library's part is never all zeros (it records the
// mutex's kind), and the owner's record stays within its bounds. Read only while the page is
// there.
bool Sane(const NamedMutex::Shared* view) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&view->mutex);
  const bool blank = std::all_of(bytes, bytes + sizeof view->mutex, [](unsigned char b) {
    return std::atomic_ref<const unsigned char>(b).load(std::memory_order_relaxed) == 0;
  });
  const int32_t pid =
      std::atomic_ref<const int32_t>(view->holderPid).load(std::memory_order_relaxed);
  const int32_t depth = std::atomic_ref<const int32_t>(view->depth).load(std::memory_order_relaxed);
  const int64_t since =
      std::atomic_ref<const int64_t>(view->sinceNs).load(std::memory_order_relaxed);
  return !blank && pid >= 0 && pid <= kMaxPid && depth >= 0 && depth <= kMaxDepth && since >= 0;
}

}  // namespace

NamedMutex::NamedMutex() : NamedLock("mutex", sizeof(Shared)) {}

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name) {
  return Make(name, ObjectFile::Mode::CreateOrOpen);
}

std::unique_ptr<NamedMutex> NamedMutex::Open(std::string_view name) {
  return Make(name, ObjectFile::Mode::OpenExisting);
}

std::unique_ptr<NamedMutex> NamedMutex::Make(std::string_view name, ObjectFile::Mode mode) {
  std::unique_ptr<NamedMutex> mutex(new (std::nothrow) NamedMutex());
  if (!mutex) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const auto initialise = [](int fd) {
    return InitialiseLockFile(fd, sizeof(Shared), InitialiseState);
  };
  if (!mutex->file_.Open(kKind, name, mode, initialise)) return nullptr;
  void* view = ipc_detail::MapOpenedState(mutex->file_.Fd(), sizeof(Shared));
  if (view == nullptr) return nullptr;
  mutex->shared_.store(static_cast<Shared*>(view), std::memory_order_release);
  mutex->name_ = std::string(name);
  mutex->mender_.Bind(name, InitialiseState, "");
  mutex->pid_ = static_cast<int32_t>(::getpid());
  return mutex;
}

namespace {

int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

NamedMutex::Holder NamedMutex::CurrentHolder() const {
  if (!mender_.Intact()) return {};
  const Shared* shared = shared_.load(std::memory_order_acquire);
  const int32_t pid =
      std::atomic_ref<const int32_t>(shared->holderPid).load(std::memory_order_relaxed);
  if (pid == 0) return {};
  const int64_t since =
      std::atomic_ref<const int64_t>(shared->sinceNs).load(std::memory_order_relaxed);
  return {pid, std::max<int64_t>(MonotonicNs() - since, 0) / 1000000};
}

NamedMutex::~NamedMutex() {
  // Views retired by Retire stay mapped: a thread's robust list may still lead there.
  if (Shared* shared = shared_.load(); shared != nullptr) ::munmap(shared, sizeof(Shared));
}

bool NamedMutex::StillOurs(const Shared* view) const {
  return std::atomic_ref<const int32_t>(view->holderPid).load(std::memory_order_relaxed) == pid_ &&
         std::atomic_ref<const int64_t>(view->sinceNs).load(std::memory_order_relaxed) ==
             ownedSince_;
}

// The lock library keeps the robust mutexes a thread holds on a list in the mutexes themselves.
// A thread that held this mutex when its state was re-made still lists it there, and would write
// through that entry into the state others use now. So this process maps the state afresh at
// another address and puts a private page (never unmapped) where the old view was: what is
// written through the stale entry stays in this process. Called under the menders' lock.
void NamedMutex::Retire(Shared* view) {
  void* fresh = ipc_detail::MapFile(file_.Fd(), sizeof(Shared));
  if (fresh == nullptr) return;
  shared_.store(static_cast<Shared*>(fresh), std::memory_order_release);
  ::mmap(view, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
         0);
}

// A thread of this process held the mutex while its state was re-made from outside: that thread
// has lost it. `held`: the calling thread has just taken the new state through the old view; it
// gives it back through the new one (the same lock: the list entry's links are in the state).
void NamedMutex::Forget(Shared* view, bool held) {
  const std::lock_guard lock(mender_.Menders());
  if (view == shared_.load(std::memory_order_acquire)) Retire(view);
  if (held) pthread_mutex_unlock(&shared_.load(std::memory_order_acquire)->mutex);
  owner_.store(pthread_t{}, std::memory_order_relaxed);
}

void NamedMutex::Disown() {
  if (owner_.load(std::memory_order_relaxed) == pthread_t{}) return;
  Retire(shared_.load(std::memory_order_acquire));
  owner_.store(pthread_t{}, std::memory_order_relaxed);
}

bool NamedMutex::Mend() {
  const std::lock_guard lock(mender_.Menders());
  // A thread of ours that held it loses it, whether the file can be made whole or not.
  Disown();
  return mender_.MendCut();
}

bool NamedMutex::MendOverwritten(Shared* view, bool refused) {
  if (!mender_.Intact()) return Mend();
  const std::lock_guard lock(mender_.Menders());
  Disown();
  view = shared_.load(std::memory_order_acquire);
  // Every state a process leaves is sane: what is still wrong now was written from outside.
  return mender_.MendOverwritten([&] {
    if (ipc_detail::FileLength(file_.Fd()) < static_cast<off_t>(sizeof(Shared)) || !Present(view))
      return false;
    if (!refused) return !Sane(view);
    const int rc = pthread_mutex_trylock(&view->mutex);
    if (rc == EOWNERDEAD) pthread_mutex_consistent(&view->mutex);
    if (rc == 0 || rc == EOWNERDEAD) pthread_mutex_unlock(&view->mutex);
    return rc != 0 && rc != EOWNERDEAD && rc != EBUSY;
  });
}

bool NamedMutex::Present(const Shared* view) const {
  int64_t since = 0;
  return ipc_detail::ReadMapped(&view->sinceNs, &since, sizeof since);
}

void NamedMutex::Lost(Shared* view) {
  if (mender_.Intact()) {
    Forget(view, false);
  } else {
    Mend();
  }
}

WaitResult NamedMutex::Wait(uint32_t timeoutMs) {
  const bool forever = timeoutMs == kInfinite;
  const timespec deadline = ipc_detail::DeadlineAfter(forever ? 0 : timeoutMs);
  const pthread_t self = pthread_self();
  while (true) {
    Shared* view = shared_.load(std::memory_order_acquire);
    // Before anything of the state is touched: a page of it cut away would kill us (SIGBUS).
    if (!Present(view)) {
      if (!mender_.Intact() && !Mend()) return WaitResult::Failed;
      continue;
    }
    // A nested wait of the owner on a state cut or re-made since it took it: it lost it.
    if (owner_.load(std::memory_order_relaxed) == self && !StillOurs(view)) {
      Lost(view);
      continue;
    }
    int rc = 0;
    if (timeoutMs == 0) {
      rc = pthread_mutex_trylock(&view->mutex);
      if (rc == EBUSY) rc = ETIMEDOUT;
    } else {
      // In slices, so that a file cut short while we wait is noticed and mended.
      timespec slice = ipc_detail::DeadlineAfter(kSliceMs);
      if (!forever && ipc_detail::Before(deadline, slice)) slice = deadline;
      rc = pthread_mutex_clocklock(&view->mutex, CLOCK_MONOTONIC, &slice);
    }
    if (rc == 0 || rc == EOWNERDEAD) {
      if (view != shared_.load(std::memory_order_acquire)) {
        // Taken through a view retired meanwhile (a private page now): take the state anew.
        pthread_mutex_unlock(&view->mutex);
        continue;
      }
      // The previous owner ended while holding it; we own it now and keep it usable.
      if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&view->mutex);
        view->depth = 0;
      }
      const pthread_t other = owner_.load(std::memory_order_relaxed);
      if (rc == 0 && other != pthread_t{} && other != self) {
        // Had while another (live) thread of ours owns it: the state was re-made from outside.
        Forget(view, true);
        continue;
      }
      // Had afresh: a state no process leaves was written from outside (a file cut short within
      // the page is the cut's business, below). Asked only when something is off: the file's
      // length is a system call.
      if (other != self && !Sane(view) && mender_.Intact()) {
        pthread_mutex_unlock(&view->mutex);
        if (!MendOverwritten(view, false)) return WaitResult::Failed;
        continue;
      }
      // A mutex nobody owned records nobody: what the record says was written from outside, and
      // it is ours to clear now.
      if (other != self && rc == 0 && (view->depth != 0 || view->holderPid != 0) &&
          mender_.Intact()) {
        view->depth = 0;
        mender_.Tell(
            "The mutex \"" + name_ +
            "\" had its owner's record overwritten from outside the system; it was made whole "
            "again and whoever held it has lost it");
      }
      owner_.store(self, std::memory_order_relaxed);
      if (view->depth++ == 0) {
        ownedSince_ = MonotonicNs();
        std::atomic_ref<int64_t>(view->sinceNs).store(ownedSince_, std::memory_order_relaxed);
        std::atomic_ref<int32_t>(view->holderPid).store(pid_, std::memory_order_relaxed);
      }
      return rc == 0 ? WaitResult::Signaled : WaitResult::Abandoned;
    }
    if (rc != ETIMEDOUT) {
      // Refused by the lock library: a file cut short, or bytes no process leaves (written over
      // from outside).
      if (!mender_.Intact()) {
        if (!Mend()) return WaitResult::Failed;
        continue;
      }
      if (!MendOverwritten(view, true)) return WaitResult::Failed;
      if (!forever && ipc_detail::Passed(deadline)) {
        SetLastError(ErrnoToErrorCode(rc));
        return WaitResult::Failed;
      }
      continue;
    }
    // Busy: a cut that left the page (it zeroes the state from the cut on) may keep it so, until
    // the file is made whole again. The only length call of a wait, and only of one that waits.
    if (!mender_.Intact()) {
      if (!Mend()) return WaitResult::Failed;
      continue;
    }
    // Busy with an owner's record no process writes: written over from outside.
    if (!Sane(view)) {
      if (!MendOverwritten(view, false)) return WaitResult::Failed;
      continue;
    }
    if (timeoutMs == 0 || (!forever && ipc_detail::Passed(deadline))) {
      SetLastError(WAIT_TIMEOUT);
      return WaitResult::Timeout;
    }
  }
}

bool NamedMutex::Release() {
  const bool ours = owner_.load(std::memory_order_relaxed) == pthread_self();
  if (!ours && !mender_.Intact()) {
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  Shared* shared = shared_.load(std::memory_order_acquire);
  // The owner's record as it wrote it, read under our SIGBUS handler (no system call): a cut
  // that took the page away fails the read, one into the state zeroes the record's time.
  if (ours && (!Present(shared) || !StillOurs(shared))) {
    // Cut short, or re-made from outside since we took it: the lock is another's now, or
    // nobody's, and its state is not ours to touch.
    Lost(shared);
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  // Only the owner changes the record; a release by another thread fails below.
  if (ours && --shared->depth <= 0) {
    shared->depth = 0;
    owner_.store(pthread_t{}, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(shared->holderPid).store(0, std::memory_order_relaxed);
  }
  const int rc = pthread_mutex_unlock(&shared->mutex);
  if (rc == 0) return true;
  SetLastError(rc == EPERM ? ERROR_NOT_OWNER : ErrnoToErrorCode(rc));
  return false;
}

}  // namespace ivl
