// Holds a named lock (a named semaphore or a named mutex) for one scope:
//
//   ScopedLock lock(*semaphore, 10000);      // waits at most 10 s
//   if (!lock) return;                       // Timeout or Failed: not held, last error says why
//   if (lock.Abandoned()) Report(...);       // a mutex whose owner died holding it: ours now
//   ...                                      // released when `lock` goes out of scope
//
// A mutex is owned by the thread that waited: release it (or let the lock end) on that thread.
#pragma once

#include <cstdint>

#include "platform/ipc/named_lock.h"
#include "platform/ipc/wait_result.h"

namespace ivl {

class ScopedLock {
 public:
  // Not holding anything.
  ScopedLock() = default;
  // Waits for the lock at most timeoutMs (kInfinite: no limit).
  explicit ScopedLock(NamedLock& lock, uint32_t timeoutMs = kInfinite);
  ScopedLock(ScopedLock&& other) noexcept;
  ScopedLock& operator=(ScopedLock&& other) noexcept;
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
  ~ScopedLock();

  // True while the lock is held (the wait gave Signaled or Abandoned).
  bool Owns() const { return lock_ != nullptr; }
  explicit operator bool() const { return Owns(); }
  // The wait's result: Signaled, Abandoned, Timeout or Failed.
  WaitResult Result() const { return result_; }
  // The previous owner ended without releasing it; what it guarded may be half written.
  bool Abandoned() const { return result_ == WaitResult::Abandoned; }

  // Gives the lock up before the scope ends; false (last error set) when the release failed or
  // nothing was held.
  bool Release();

 private:
  NamedLock* lock_ = nullptr;
  WaitResult result_ = WaitResult::Failed;
};

}  // namespace ivl
