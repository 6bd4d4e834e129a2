// What every named lock offers (named semaphores of count one, named mutexes): a bounded wait
// and a release. Hold one through ScopedLock (platform/ipc/scoped_lock.h).
#pragma once

#include <cstdint>

#include "platform/ipc/wait_result.h"

namespace ivl {

class NamedLock {
 public:
  // Signaled (or Abandoned, mutexes only): the caller holds the lock. Timeout after timeoutMs
  // (0: just try; kInfinite: no limit). Failed with the last error set.
  virtual WaitResult Wait(uint32_t timeoutMs = kInfinite) = 0;
  // False with the last error set when the caller did not hold it.
  virtual bool Release() = 0;

  virtual ~NamedLock() = default;

 protected:
  NamedLock() = default;
  NamedLock(const NamedLock&) = default;
  NamedLock& operator=(const NamedLock&) = default;
};

}  // namespace ivl
