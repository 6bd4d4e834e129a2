// A named semaphore shared between processes, with a maximum count (the system uses 1, so it
// works as a lock any thread may release). It lives while some process holds it. With a maximum
// of one it is a lock that survives its holder: a process that ends (killed, crashed) between
// its wait and its release would otherwise keep everybody else out for as long as the
// semaphore lives; a waiter takes it over instead (within 0.1 s of its wait).
// A file cut short from outside is noticed before the state is touched and made whole again
// with the counts it was created with: whoever held a count has lost it. So is a state written
// over from outside with bytes no process leaves.
#pragma once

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

class NamedSemaphore final : public NamedLock {
 public:
  // Creates the semaphore (initial and maximum count as given) or opens it when another holder
  // has it; the last error is then 183. Returns nullptr with the last error set on failure.
  static std::unique_ptr<NamedSemaphore> Create(std::string_view name, int32_t initialCount = 1,
                                                int32_t maximumCount = 1);
  // Opens a semaphore some process holds now; nullptr with ERROR_FILE_NOT_FOUND otherwise.
  static std::unique_ptr<NamedSemaphore> Open(std::string_view name);

  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;
  ~NamedSemaphore() override;

  // Takes one count; waits at most timeoutMs (kInfinite: no limit). Signaled, Timeout or Failed.
  // Signaled also when (maximum one only) the process that took the count ended without giving
  // it back: the count is the caller's then.
  WaitResult Wait(uint32_t timeoutMs = kInfinite) override;
  // Gives one count back; false (ERROR_TOO_MANY_POSTS) when it is already at its maximum, and
  // (ERROR_NOT_OWNER) when the count was lost: the file was cut short since, or (maximum one)
  // another process holds it now.
  bool Release() override;
  // The current count (for tests and diagnostics); 0 while the file is cut short.
  int32_t Count() const;

  // The state in the object file (opaque).
  struct Shared;

 private:
  NamedSemaphore();
  void RecordHolder();
  bool TakeOverFromDeadHolder();
  static std::unique_ptr<NamedSemaphore> Make(std::string_view name, ObjectFile::Mode mode,
                                              int32_t initialCount, int32_t maximumCount);

  // False when the file is shorter than the state (cut from outside): nothing may be touched.
  bool Intact() const { return mender_.Intact(); }
  // Makes a file cut short whole again with the counts as created; false with the last error
  // set when it cannot be.
  bool Mend();
  // A state no process leaves (written over from outside): a count past the maximum, a holder
  // no process can be, the release lock all zeros. Read only while the file is whole.
  bool Sane() const;
  // Makes such a state whole again as Mend does, unless another holder did so first or it
  // changed since it was seen.
  bool MendOverwritten();

  Shared* shared_ = nullptr;
  int32_t initialCount_ = 1;  // as created: what a mend gives back
  int32_t maximumCount_ = 1;
};

// The last error a release beyond the maximum count leaves.
inline constexpr uint32_t ERROR_TOO_MANY_POSTS = 298;

}  // namespace ivl
