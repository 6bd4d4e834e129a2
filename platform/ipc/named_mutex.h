// A named mutex shared between processes: a robust, process-shared, recursive pthread mutex in
// a small shared mapping. When its owner ends (also by a crash) without releasing it, the next
// waiter gets WaitResult::Abandoned and owns it. Only the owning thread can release it.
// A file cut short from outside is noticed before the state is touched and made whole again with
// the state of a fresh mutex: whoever held it has lost it, and its release fails
// (ERROR_NOT_OWNER). So is a state written over from outside with bytes no process leaves. No
// system call on the way of a wait that gets the mutex at once, nor of its release: a cut that
// takes the page away fails a read of it under our SIGBUS handler; one within the page zeroes the
// state from the cut on, which the owner's record shows to its release, and a wait that finds the
// mutex busy (or never woken) asks the file's length.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ipc/lock_state.h"
#include "platform/ipc/named_lock.h"
#include "platform/ipc/object_file.h"
#include "platform/ipc/wait_result.h"

namespace ivl {

class NamedMutex final : public NamedLock {
 public:
  // Creates the mutex (not owned) or opens it when another holder has it; the last error is then
  // 183, else 0. Returns nullptr with the last error set on failure.
  static std::unique_ptr<NamedMutex> Create(std::string_view name);
  // Opens a mutex some process holds now; nullptr with ERROR_FILE_NOT_FOUND otherwise.
  static std::unique_ptr<NamedMutex> Open(std::string_view name);

  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex() override;

  // Signaled or Abandoned: the calling thread owns the mutex. Timeout after timeoutMs
  // (0: just try). Failed with the last error set.
  WaitResult Wait(uint32_t timeoutMs = kInfinite) override;
  // False with ERROR_NOT_OWNER when the calling thread does not own it (also when it lost it to
  // a file cut short since it took it).
  bool Release() override;

  // Who owns the mutex now (process id, 0: nobody) and since when (milliseconds ago). Read
  // without the lock, for messages about a wait that takes long.
  struct Holder {
    int32_t pid = 0;
    int64_t heldMs = 0;
  };
  Holder CurrentHolder() const;

  // The state in the object file (opaque).
  struct Shared;

 private:
  NamedMutex();
  static std::unique_ptr<NamedMutex> Make(std::string_view name, ObjectFile::Mode mode);

  // False when the state's page is gone with a cut (touching it would kill the process). No
  // system call: a read under our SIGBUS handler (platform/ipc/mapped_read.h).
  bool Present(const Shared* view) const;
  // The calling thread owned the mutex and its state was cut or re-made since: mends a file
  // still short, or moves off the view (Forget).
  void Lost(Shared* view);
  // Makes a file cut short whole again with a fresh state; false with the last error set when
  // it cannot be.
  bool Mend();
  // The same for a state written over from outside with bytes no process leaves (`refused`: the
  // lock library refused them), unless another holder made it whole first.
  bool MendOverwritten(Shared* view, bool refused);
  // A thread of this process lost the mutex (its state re-made): see the definition.
  void Forget(Shared* view, bool held);
  void Retire(Shared* view);
  // Before a mend: a thread of ours that held the mutex loses it. Called under the menders' lock.
  void Disown();
  // The owner's record is still the one the calling (owning) thread wrote.
  bool StillOurs(const Shared* view) const;

  std::atomic<Shared*> shared_{nullptr};
  int32_t pid_ = 0;                 // this process, recorded as the holder
  std::atomic<pthread_t> owner_{};  // the thread of this process that owns it, if one does
  int64_t ownedSince_ = 0;          // the time the owning thread recorded (it alone uses it)
};

}  // namespace ivl
