#include "core/ipc/shared_semaphore.h"

#include <string>

#include "base/last_error.h"
#include "core/diag/debug_trace.h"

namespace ivl {

bool CreateSharedSemaphore(SemaphoreHandle& handle, std::string_view name) {
  // One call creates or opens: the process holds one handle either way.
  handle = NamedSemaphore::Create(name, 1, 1);
  if (!handle) return false;
  const uint32_t error = GetLastError();
  handle->SetOnMend([](const std::string& text) { DebugOut(text); });
  SetLastError(error);
  return true;
}

}  // namespace ivl
