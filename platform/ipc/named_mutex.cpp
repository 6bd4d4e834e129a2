#include "platform/ipc/named_mutex.h"

#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#include <new>

#include "base/last_error.h"
#include "platform/ipc/shared_object.h"

namespace ivl {

struct NamedMutex::Shared {
  pthread_mutex_t mutex;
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
  return mutex;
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
  switch (rc) {
    case 0: return WaitResult::Signaled;
    case EOWNERDEAD:
      // The previous owner ended while holding it; we own it now and keep it usable.
      pthread_mutex_consistent(&shared_->mutex);
      return WaitResult::Abandoned;
    case ETIMEDOUT: SetLastError(WAIT_TIMEOUT); return WaitResult::Timeout;
    default: SetLastError(ErrnoToErrorCode(rc)); return WaitResult::Failed;
  }
}

bool NamedMutex::Release() {
  const int rc = pthread_mutex_unlock(&shared_->mutex);
  if (rc == 0) return true;
  SetLastError(rc == EPERM ? ERROR_NOT_OWNER : ErrnoToErrorCode(rc));
  return false;
}

}  // namespace ivl
