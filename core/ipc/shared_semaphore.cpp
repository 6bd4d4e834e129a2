/*
 * Creates or opens the single-count named semaphore, takes it with a bounded wait and words why a
 * wait failed. TakeSharedSemaphore pairs the timed ScopedLock with SemaphoreWaitProblem, which
 * reads the last error left by that failed wait, so nothing may run between the two.
 */
#include "core/ipc/shared_semaphore.h"

#include <string>

#include <fmt/format.h>

#include "base/last_error.h"
#include "base/last_error_detail.h"
#include "core/diag/debug_trace.h"

namespace ivl {

bool CreateSharedSemaphore(SemaphoreHandle& handle, std::string_view name) {
  // One call creates or opens: the process holds one handle either way.
  handle = NamedSemaphore::Create(name, 1, 1);
  if (!handle) return false;
  // The create's last error is saved and restored around SetOnMend, so the caller still reads what
  // the create left (183 when the semaphore already existed), whatever the setter does to it.
  const uint32_t error = GetLastError();
  handle->SetOnMend([](const std::string& text) { DebugOut(text); });
  SetLastError(error);
  return true;
}

std::string SemaphoreWaitProblem(std::string_view name, WaitResult result, uint32_t waitedMs) {
  if (result == WaitResult::Timeout) {
    const std::string& holder = LastErrorDetail();
    // {:g} prints whole seconds without decimals: 10000 ms gives "10 s", 1500 ms gives "1.5 s"; an
    // empty holder adds no parentheses.
    return fmt::format("its holder did not give the semaphore \"{}\" back within {:g} s{}", name,
                       waitedMs / 1000.0, holder.empty() ? "" : " (" + holder + ")");
  }
  return fmt::format("the semaphore \"{}\" cannot be taken ({})", name,
                     MessageInLine(LastErrorMessage()));
}

ScopedLock TakeSharedSemaphore(NamedSemaphore& semaphore, uint32_t timeoutMs,
                               std::string& problem) {
  ScopedLock held(semaphore, timeoutMs);
  // Problem is written only when the lock was not taken; on success it keeps whatever the caller
  // had in it.
  if (!held) problem = SemaphoreWaitProblem(semaphore.Name(), held.Result(), timeoutMs);
  return held;
}

}  // namespace ivl
