// A named semaphore shared between processes, with a maximum count (the system uses 1, so it
// works as a lock any thread may release). It lives while some process holds it. With a maximum
// of one it is a lock that survives its holder: a process that ends (killed, crashed) between
// its wait and its release would otherwise keep everybody else out for as long as the
// semaphore lives; a waiter takes it over instead (within 0.1 s of its wait).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
  // Gives one count back; false (ERROR_TOO_MANY_POSTS) when it is already at its maximum.
  bool Release() override;
  // The current count (for tests and diagnostics).
  int32_t Count() const;

  const std::string& Name() const { return name_; }
  bool Existed() const { return file_.Existed(); }

  // The state in the object file (opaque).
  struct Shared;

 private:
  NamedSemaphore() = default;
  void RecordHolder();
  bool TakeOverFromDeadHolder();
  static std::unique_ptr<NamedSemaphore> Make(std::string_view name, ObjectFile::Mode mode,
                                              int32_t initialCount, int32_t maximumCount);

  ObjectFile file_;
  Shared* shared_ = nullptr;
  std::string name_;
};

// The last error a release beyond the maximum count leaves.
inline constexpr uint32_t ERROR_TOO_MANY_POSTS = 298;

}  // namespace ivl
