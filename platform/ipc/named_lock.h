// What every named lock offers (named semaphores of count one, named mutexes): a bounded wait
// and a release, over a state in an object file that is made whole again when something outside
// damages it. Hold one through ScopedLock (platform/ipc/scoped_lock.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ipc/lock_state.h"
#include "platform/ipc/object_file.h"
#include "platform/ipc/wait_result.h"

namespace ivl {

class NamedLock {
 public:
  // Signaled (or Abandoned, mutexes only): the caller holds the lock. Timeout after timeoutMs
  // (0: just try; kInfinite: no limit). Failed with the last error set.
  virtual WaitResult Wait(uint32_t timeoutMs = kInfinite) = 0;
  // False with the last error set when the caller did not hold it.
  virtual bool Release() = 0;

  // Told once by the holder that makes a file cut short or a state written over from outside
  // whole again, and when it cannot be (then once until it can). Set before the lock is used;
  // nothing is told unless set.
  void SetOnMend(std::function<void(const std::string&)> onMend) {
    mender_.SetOnMend(std::move(onMend));
  }

  const std::string& Name() const { return name_; }
  bool Existed() const { return file_.Existed(); }

  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  virtual ~NamedLock() = default;

 protected:
  // noun: what the mends' texts call the lock; stateSize: its state's bytes in the object file.
  NamedLock(std::string_view noun, size_t stateSize) : mender_(file_, noun, stateSize) {}

  ObjectFile file_;
  LockMender mender_;
  std::string name_;
};

}  // namespace ivl
