#include "core/diag/exception_hooks.h"

#include <cxxabi.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "core/diag/class_name.h"
#include "core/diag/debug_log.h"
#include "core/diag/exception_record.h"
#include "core/diag/process_report.h"

namespace ivl {

namespace {

constexpr int kHookedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kSignalCount = std::size(kHookedSignals);

// Saved once at installation, read-only afterwards.
struct sigaction g_previousActions[kSignalCount];
std::terminate_handler g_previousTerminate = nullptr;

// Set while one report is being written: a fault inside the report, or a second thread failing
// at the same time, only passes its signal on.
std::atomic<bool> g_reporting{false};
// The terminate hook has reported; the SIGABRT that the default terminate raises does not again.
std::atomic<bool> g_terminateReported{false};

int SlotOf(int signal) {
  for (size_t i = 0; i < kSignalCount; ++i)
    if (kHookedSignals[i] == signal) return static_cast<int>(i);
  return -1;
}

// Async-signal-safe: only sigaction and raise.
void PassOn(int signal, siginfo_t* info, void* context) {
  const int slot = SlotOf(signal);
  if (slot < 0) return;
  const struct sigaction& previous = g_previousActions[slot];
  const bool withInfo = (previous.sa_flags & SA_SIGINFO) != 0;
  const auto handler = withInfo ? reinterpret_cast<uintptr_t>(previous.sa_sigaction)
                                : reinterpret_cast<uintptr_t>(previous.sa_handler);
  if (handler == reinterpret_cast<uintptr_t>(SIG_IGN)) {
    // Sent by a process: ignored as before. A real fault repeats when we return; with the
    // signal ignored again the kernel then ends the process, as it would have without us.
    if (info == nullptr || info->si_code > 0) sigaction(signal, &previous, nullptr);
    return;
  }
  if (handler == reinterpret_cast<uintptr_t>(SIG_DFL)) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);  // blocked while we run; the default action follows our return
    return;
  }
  if (withInfo) {
    previous.sa_sigaction(signal, info, context);
  } else {
    previous.sa_handler(signal);
  }
}

void FatalSignalHook(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  if (DebugLogEnabled() && !(signal == SIGABRT && g_terminateReported.load()) &&
      !g_reporting.exchange(true)) {
    // The process is failing anyway; with the log on, a best-effort report is worth the risk of
    // allocating here.
    try {
      if (signal == SIGABRT) {
        WriteDebugLog(
            ErrorProcText(static_cast<uint32_t>(signal), ContextInstructionAddress(context)) +
            ProcessReport());
      } else {
        const ExceptionRecord record = ExceptionRecordFromSignal(signal, info, context);
        WriteDebugLog(ExceptionRecordText(record) + ProcessReport());
      }
    } catch (...) {
    }
    g_reporting.store(false);
  }
  PassOn(signal, info, context);
  errno = savedErrno;
}

[[noreturn]] void TerminateHook() {
  if (DebugLogEnabled() && !g_reporting.exchange(true)) {
    try {
      if (const std::exception_ptr current = std::current_exception()) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        WriteDebugLog(
            UnhandledExceptionText(type ? ClassNameOf(*type) : std::string(),
                                   reinterpret_cast<uintptr_t>(__builtin_return_address(0))));
        WriteDebugLog(ExceptionMessageText(current));
        WriteDebugLog(ProcessReport());
        g_terminateReported.store(true);
      }
    } catch (...) {
    }
    g_reporting.store(false);
  }
  if (g_previousTerminate != nullptr) g_previousTerminate();
  std::abort();
}

}  // namespace

std::string ErrorProcText(uint32_t errorCode, uintptr_t errorAddress) {
  return fmt::format("\r\nError Proc\r\nErrorCode : {}\r\nErrorAddr : 0x{:08X}\r\n", errorCode,
                     errorAddress);
}

std::string UnhandledExceptionText(std::string_view className, uintptr_t exceptAddress) {
  return fmt::format("\r\nException\r\nClass Name : {}\r\nExcept Addr : 0x{:08X}\r\n", className,
                     exceptAddress);
}

std::string ExceptionMessageText(const std::exception_ptr& exception) {
  try {
    if (exception) std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return std::string("Excpetion Message : ") + e.what() + "\r\n";
  } catch (...) {
  }
  return "Is Not Exception object\r\n";
}

void InstallExceptionHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)DebugLogEnabled();  // read the switch outside any signal handler
    g_previousTerminate = std::set_terminate(&TerminateHook);
    for (size_t i = 0; i < kSignalCount; ++i) {
      struct sigaction hook {};
      hook.sa_sigaction = &FatalSignalHook;
      hook.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&hook.sa_mask);
      sigaction(kHookedSignals[i], &hook, &g_previousActions[i]);
    }
  });
}

}  // namespace ivl
