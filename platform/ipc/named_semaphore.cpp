#include "platform/ipc/named_semaphore.h"

#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>

#include <cerrno>
#include <new>

#include "base/last_error.h"
#include "platform/ipc/shared_object.h"

namespace ivl {

// The shared state: a process-shared POSIX semaphore for the count, and a robust mutex that
// serialises releases so the count never passes its maximum.
struct NamedSemaphore::Shared {
  pthread_mutex_t releaseLock;
  sem_t count;
  int32_t maximum;
};

namespace {

constexpr const char* kKind = "sem";

bool InitialiseShared(int fd, int32_t initialCount, int32_t maximumCount) {
  using Shared = NamedSemaphore::Shared;
  if (!ipc_detail::ResetFile(fd, sizeof(Shared))) return false;
  void* view = ipc_detail::MapFile(fd, sizeof(Shared));
  if (view == nullptr) return false;
  auto* shared = static_cast<Shared*>(view);
  const bool ok = ipc_detail::InitSharedMutex(&shared->releaseLock) == 0 &&
                  sem_init(&shared->count, 1, static_cast<unsigned>(initialCount)) == 0;
  shared->maximum = maximumCount;
  ::munmap(view, sizeof(Shared));
  if (!ok) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return ok;
}

}  // namespace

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
  const auto initialise = [&](int fd) { return InitialiseShared(fd, initialCount, maximumCount); };
  if (!semaphore->file_.Open(kKind, name, mode, initialise)) return nullptr;
  void* view = ipc_detail::MapOpenedState(semaphore->file_.Fd(), sizeof(Shared));
  if (view == nullptr) return nullptr;
  semaphore->shared_ = static_cast<Shared*>(view);
  semaphore->name_ = std::string(name);
  return semaphore;
}

NamedSemaphore::~NamedSemaphore() {
  if (shared_ != nullptr) ::munmap(shared_, sizeof(Shared));
}

WaitResult NamedSemaphore::Wait(uint32_t timeoutMs) {
  int rc = 0;
  if (timeoutMs == kInfinite) {
    while ((rc = sem_wait(&shared_->count)) != 0 && errno == EINTR) {
    }
  } else if (timeoutMs == 0) {
    rc = sem_trywait(&shared_->count);
    if (rc != 0 && errno == EAGAIN) errno = ETIMEDOUT;
  } else {
    const timespec deadline = ipc_detail::DeadlineAfter(timeoutMs);
    while ((rc = sem_clockwait(&shared_->count, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
    }
  }
  if (rc == 0) return WaitResult::Signaled;
  if (errno == ETIMEDOUT) {
    SetLastError(WAIT_TIMEOUT);
    return WaitResult::Timeout;
  }
  SetLastErrorFromErrno();
  return WaitResult::Failed;
}

bool NamedSemaphore::Release() {
  int rc = pthread_mutex_lock(&shared_->releaseLock);
  if (rc == EOWNERDEAD) {
    // A releaser died inside this short section; the count itself is still whole.
    pthread_mutex_consistent(&shared_->releaseLock);
  } else if (rc != 0) {
    SetLastError(ErrnoToErrorCode(rc));
    return false;
  }
  int value = 0;
  bool ok = false;
  if (sem_getvalue(&shared_->count, &value) != 0) {
    SetLastErrorFromErrno();
  } else if (value >= shared_->maximum) {
    SetLastError(ERROR_TOO_MANY_POSTS);
  } else if (sem_post(&shared_->count) != 0) {
    SetLastErrorFromErrno();
  } else {
    ok = true;
  }
  pthread_mutex_unlock(&shared_->releaseLock);
  return ok;
}

int32_t NamedSemaphore::Count() const {
  int value = 0;
  sem_getvalue(&shared_->count, &value);
  return value;
}

}  // namespace ivl
