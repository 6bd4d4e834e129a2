#include "platform/ipc/mapped_read.h"

#include <dlfcn.h>
#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace ivl::ipc_detail {

namespace {

// Saved once at installation, read-only afterwards.
struct sigaction g_previous {};

// The read under way on this thread, if one is.
thread_local sigjmp_buf* t_reading = nullptr;

// Async-signal-safe: only sigaction and raise.
void PassOn(int signal, siginfo_t* info, void* context) {
  const bool withInfo = (g_previous.sa_flags & SA_SIGINFO) != 0;
  const auto handler = withInfo ? reinterpret_cast<uintptr_t>(g_previous.sa_sigaction)
                                : reinterpret_cast<uintptr_t>(g_previous.sa_handler);
  if (handler == reinterpret_cast<uintptr_t>(SIG_IGN) ||
      handler == reinterpret_cast<uintptr_t>(SIG_DFL)) {
    // A fault repeats when we return, and then meets the disposition the process had; a signal
    // a process sent is sent again for it.
    sigaction(signal, &g_previous, nullptr);
    if (info == nullptr || info->si_code <= 0) raise(signal);
    return;
  }
  if (withInfo) {
    g_previous.sa_sigaction(signal, info, context);
  } else {
    g_previous.sa_handler(signal);
  }
}

void OnBus(int signal, siginfo_t* info, void* context) {
  sigjmp_buf* reading = t_reading;
  if (reading != nullptr && info != nullptr && info->si_code > 0) {
    t_reading = nullptr;
    siglongjmp(*reading, 1);
  }
  PassOn(signal, info, context);
}

bool Install() {
  struct sigaction action {};
  action.sa_sigaction = &OnBus;
  // Not deferred: the jump out of the handler leaves SIGBUS unblocked for the next fault.
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, &g_previous) != 0) return false;
  // The handler lives in this module: a library that holds it is never unloaded.
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&OnBus), &self) != 0 && self.dli_fname != nullptr)
    (void)dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  return true;
}

}  // namespace

bool RunGuarded(void (*body)(void*), void* context) {
  static const bool installed = Install();
  if (!installed) {
    body(context);
    return true;
  }
  sigjmp_buf guard;
  // Guards nest: a body may call another guarded touch.
  sigjmp_buf* const outer = t_reading;
  // Not the signal mask: saving it would be a system call, and the handler leaves it as it was.
  if (sigsetjmp(guard, 0) != 0) {
    t_reading = outer;
    return false;
  }
  t_reading = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  body(context);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_reading = outer;
  return true;
}

bool ReadMapped(const void* address, void* out, size_t size) {
  const size_t n = size < 8 ? size : 8;
  return CopyFromMapped(out, address, n);
}

namespace {

// AddressSanitizer's memmove checks the range itself first and reports a page a cut took away as
// its own crash, before our handler can answer: under it, the bytes are moved one by one,
// unchecked.
#if defined(__SANITIZE_ADDRESS__)
__attribute__((no_sanitize_address)) void MoveBytes(void* to, const void* from, size_t size) {
  auto* out = static_cast<volatile unsigned char*>(to);
  const auto* in = static_cast<const volatile unsigned char*>(from);
  if (out < in) {
    for (size_t i = 0; i < size; ++i) out[i] = in[i];
  } else {
    for (size_t i = size; i > 0; --i) out[i - 1] = in[i - 1];
  }
}
#else
void MoveBytes(void* to, const void* from, size_t size) { std::memmove(to, from, size); }
#endif

}  // namespace

bool CopyFromMapped(void* out, const void* mapped, size_t size) {
  return Guarded([&] { MoveBytes(out, mapped, size); });
}

bool CopyToMapped(void* mapped, const void* in, size_t size) {
  return Guarded([&] { MoveBytes(mapped, in, size); });
}

bool MoveInMapped(void* to, const void* from, size_t size) {
  return Guarded([&] { MoveBytes(to, from, size); });
}

}  // namespace ivl::ipc_detail
