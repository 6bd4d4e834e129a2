#include "platform/ipc/named_mutex.h"

#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>

#include "base/last_error.h"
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

bool InitialiseShared(int fd) {
  using Shared = NamedMutex::Shared;
  if (!ipc_detail::ResetFile(fd, sizeof(Shared))) return false;
  void* view = ipc_detail::MapFile(fd, sizeof(Shared));
  if (view == nullptr) return false;
  auto* shared = static_cast<Shared*>(view);
  // Recursive: the owning thread may wait again, and only the owner may release.
  const int rc = ipc_detail::InitSharedMutex(&shared->mutex, PTHREAD_MUTEX_RECURSIVE);
  shared->holderPid = 0;
  shared->depth = 0;
  shared->sinceNs = 0;
  ::munmap(view, sizeof(Shared));
  if (rc != 0) SetLastError(ErrnoToErrorCode(rc));
  return rc == 0;
}

}  // namespace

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
  if (!mutex->file_.Open(kKind, name, mode, InitialiseShared)) return nullptr;
  void* view = ipc_detail::MapOpenedState(mutex->file_.Fd(), sizeof(Shared));
  if (view == nullptr) return nullptr;
  mutex->shared_ = static_cast<Shared*>(view);
  mutex->name_ = std::string(name);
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
  const int32_t pid = std::atomic_ref<int32_t>(shared_->holderPid).load(std::memory_order_relaxed);
  if (pid == 0) return {};
  const int64_t since = std::atomic_ref<int64_t>(shared_->sinceNs).load(std::memory_order_relaxed);
  return {pid, std::max<int64_t>(MonotonicNs() - since, 0) / 1000000};
}

NamedMutex::~NamedMutex() {
  if (shared_ != nullptr) ::munmap(shared_, sizeof(Shared));
}

WaitResult NamedMutex::Wait(uint32_t timeoutMs) {
  int rc = 0;
  if (timeoutMs == kInfinite) {
    rc = pthread_mutex_lock(&shared_->mutex);
  } else if (timeoutMs == 0) {
    rc = pthread_mutex_trylock(&shared_->mutex);
    if (rc == EBUSY) rc = ETIMEDOUT;
  } else {
    const timespec deadline = ipc_detail::DeadlineAfter(timeoutMs);
    rc = pthread_mutex_clocklock(&shared_->mutex, CLOCK_MONOTONIC, &deadline);
  }
  const auto owned = [this] {
    owner_.store(pthread_self(), std::memory_order_relaxed);
    if (shared_->depth++ == 0) {
      std::atomic_ref<int64_t>(shared_->sinceNs).store(MonotonicNs(), std::memory_order_relaxed);
      std::atomic_ref<int32_t>(shared_->holderPid).store(pid_, std::memory_order_relaxed);
    }
  };
  switch (rc) {
    case 0: owned(); return WaitResult::Signaled;
    case EOWNERDEAD:
      // The previous owner ended while holding it; we own it now and keep it usable.
      pthread_mutex_consistent(&shared_->mutex);
      shared_->depth = 0;
      owned();
      return WaitResult::Abandoned;
    case ETIMEDOUT: SetLastError(WAIT_TIMEOUT); return WaitResult::Timeout;
    default: SetLastError(ErrnoToErrorCode(rc)); return WaitResult::Failed;
  }
}

bool NamedMutex::Release() {
  // Only the owner changes the record; a release by another thread fails below.
  if (owner_.load(std::memory_order_relaxed) == pthread_self() && --shared_->depth <= 0) {
    shared_->depth = 0;
    owner_.store(pthread_t{}, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(shared_->holderPid).store(0, std::memory_order_relaxed);
  }
  const int rc = pthread_mutex_unlock(&shared_->mutex);
  if (rc == 0) return true;
  SetLastError(rc == EPERM ? ERROR_NOT_OWNER : ErrnoToErrorCode(rc));
  return false;
}

}  // namespace ivl
