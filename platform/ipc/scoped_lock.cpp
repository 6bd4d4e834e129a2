/*
 * Ties a named lock's hold to this object: the lock is kept only when the wait gave Signaled or
 * Abandoned, and a move passes it on, so only one object ever releases it.
 */
#include "platform/ipc/scoped_lock.h"

#include <utility>

#include "base/last_error.h"

namespace ivl {

ScopedLock::ScopedLock(NamedLock& lock, uint32_t timeoutMs) : result_(lock.Wait(timeoutMs)) {
  if (result_ == WaitResult::Signaled || result_ == WaitResult::Abandoned) lock_ = &lock;
}

ScopedLock::ScopedLock(ScopedLock&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)), result_(other.result_) {}

ScopedLock& ScopedLock::operator=(ScopedLock&& other) noexcept {
  if (this != &other) {
    Release();
    lock_ = std::exchange(other.lock_, nullptr);
    result_ = other.result_;
  }
  return *this;
}

ScopedLock::~ScopedLock() {
  if (lock_ != nullptr) lock_->Release();
}

bool ScopedLock::Release() {
  if (lock_ == nullptr) {
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  // Clearing lock_ before releasing keeps the destructor from releasing again, even when this
  // release fails.
  return std::exchange(lock_, nullptr)->Release();
}

}  // namespace ivl
