#include "core/ipc/mutex.h"

#include "base/last_error.h"
#include "core/diag/debug_trace.h"

namespace ivl {

TMutex::TMutex(std::string_view name) {
  handle_ = NamedMutex::Create(name);
  if (!handle_) {
    errorCode_ = GetLastError();
    // With its detail (who keeps a lock on the file) while it is the last error.
    if (errorCode_ != ERROR_SUCCESS) throw EMutexCreate(LastErrorMessage());
    return;
  }
  const uint32_t error = GetLastError();
  handle_->SetOnMend([](const std::string& text) { DebugOut(text); });
  SetLastError(error);
}

TMutex::~TMutex() = default;

uint8_t TMutex::Wait(uint32_t timeoutMs) {
  if (!handle_) {
    errorCode_ = ERROR_INVALID_HANDLE;
    return wrFailed;
  }
  const WaitResult result = handle_->Wait(timeoutMs);
  if (result == WaitResult::Failed) errorCode_ = GetLastError();
  return static_cast<uint8_t>(result);
}

bool TMutex::Release() { return handle_ && handle_->Release(); }

}  // namespace ivl
