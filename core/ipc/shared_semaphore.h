// The named semaphores that guard the shared files, and the routine that creates or opens one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ipc/named_semaphore.h"
#include "platform/ipc/scoped_lock.h"
#include "platform/ipc/wait_result.h"

namespace ivl {

// Guards "config.dat": the console around every load and save, the filter around its one load.
inline constexpr const char* kConfigFileSemaphore = "corvane ivl config file semaphore";
// Guards "IVLCCOpt.dat" (console only).
inline constexpr const char* kOptionFileSemaphore = "corvane ivr option file semaphore";
// Guards "IVLTransDBFile.db": the console's reads and rewrites and the service's append.
inline constexpr const char* kDbFileSemaphore = "corvane ivl db file semaphore";

using SemaphoreHandle = std::unique_ptr<NamedSemaphore>;

// Creates the named semaphore (count 1, maximum 1, owner and object group only) or opens it when
// it exists. True when Handle is set. On failure Handle is empty, the last error tells why
// (ERROR_ACCESS_DENIED for a runtime directory we may not use) and nothing is raised.
// After success the last error is 183 when the semaphore already existed.
bool CreateSharedSemaphore(SemaphoreHandle& handle, std::string_view name);

// Why a wait of at most WaitedMs for the semaphore Name did not get it, right after the wait (it
// reads the last error): its holder did not give it back in time (and who the holder is, when the
// lock layer can tell), or the system's reason the wait failed.
std::string SemaphoreWaitProblem(std::string_view name, WaitResult result, uint32_t waitedMs);

// Waits at most TimeoutMs for Semaphore: another process may keep it as long as it likes (stopped,
// hung), so no wait for it is without an end. Not held: Problem says why (see above).
ScopedLock TakeSharedSemaphore(NamedSemaphore& semaphore, uint32_t timeoutMs, std::string& problem);

}  // namespace ivl
