// A named mutex shared between processes: a robust, process-shared, recursive pthread mutex in
// a small shared mapping. When its owner ends (also by a crash) without releasing it, the next
// waiter gets WaitResult::Abandoned and owns it. Only the owning thread can release it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
  // False with ERROR_NOT_OWNER when the calling thread does not own it.
  bool Release() override;

  // Who owns the mutex now (process id, 0: nobody) and since when (milliseconds ago). Read
  // without the lock, for messages about a wait that takes long.
  struct Holder {
    int32_t pid = 0;
    int64_t heldMs = 0;
  };
  Holder CurrentHolder() const;

  const std::string& Name() const { return name_; }
  bool Existed() const { return file_.Existed(); }

  // The state in the object file (opaque).
  struct Shared;

 private:
  NamedMutex() = default;
  static std::unique_ptr<NamedMutex> Make(std::string_view name, ObjectFile::Mode mode);

  ObjectFile file_;
  Shared* shared_ = nullptr;
  std::string name_;
  int32_t pid_ = 0;                 // this process, recorded as the holder
  std::atomic<pthread_t> owner_{};  // the thread of this process that owns it, if one does
};

}  // namespace ivl
