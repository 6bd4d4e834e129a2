// TMutex: the named mutex that guards the shared-memory segment between processes.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/ipc/map_stream_errors.h"
#include "platform/ipc/named_mutex.h"

namespace ivl {

// Results of TMutex::Wait and TSharedMemoryStream::BeginAccess: the named mutex's WaitResult as a
// byte. Signaled and Abandoned both make the caller the owner; Abandoned means the previous owner
// ended without releasing it.
inline constexpr uint8_t wrSignaled = static_cast<uint8_t>(WaitResult::Signaled);
inline constexpr uint8_t wrTimeout = static_cast<uint8_t>(WaitResult::Timeout);
inline constexpr uint8_t wrAbandoned = static_cast<uint8_t>(WaitResult::Abandoned);
inline constexpr uint8_t wrFailed = static_cast<uint8_t>(WaitResult::Failed);
static_assert(wrSignaled == 0 && wrTimeout == 1 && wrAbandoned == 2 && wrFailed == 3);

class TMutex {
 public:
  // Creates the named mutex (owner and object group only, not owned) or opens it when it exists.
  // The last error afterwards is 183 exactly when it existed. Raises EMutexCreate with the
  // system's text when it can be neither created nor opened.
  explicit TMutex(std::string_view name);
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;
  ~TMutex();

  // Waits at most timeoutMs (kInfinite: no limit): wrSignaled, wrTimeout, wrAbandoned, or
  // wrFailed with ErrorCode() set.
  uint8_t Wait(uint32_t timeoutMs);
  uint8_t WaitForever() { return Wait(kInfinite); }
  // True when the calling thread owned the mutex and gave it up.
  bool Release();

  uint32_t ErrorCode() const { return errorCode_; }
  NamedMutex* Handle() const { return handle_.get(); }

 private:
  std::unique_ptr<NamedMutex> handle_;
  uint32_t errorCode_ = 0;
};

}  // namespace ivl
