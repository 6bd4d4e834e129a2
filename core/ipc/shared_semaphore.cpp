#include "core/ipc/shared_semaphore.h"

namespace ivl {

bool CreateSharedSemaphore(SemaphoreHandle& handle, std::string_view name) {
  // One call creates or opens: the process holds one handle either way.
  handle = NamedSemaphore::Create(name, 1, 1);
  return handle != nullptr;
}

}  // namespace ivl
