/*
 * Builds an ExceptionRecord from a signal handler's siginfo and context and renders a record chain
 * as CR LF text for the debug log; ContextInstructionAddress reads the program counter from the
 * ucontext for each supported architecture.
 */
#include "core/diag/exception_record.h"

#include <ucontext.h>

#include <fmt/format.h>

namespace ivl {

uintptr_t ContextInstructionAddress(const void* context) {
  // Callers without a context, such as the tests, get address 0.
  if (context == nullptr) return 0;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

ExceptionRecord ExceptionRecordFromSignal(int signal, const siginfo_t* info, const void* context) {
  ExceptionRecord record;
  record.ExceptionCode = static_cast<uint32_t>(signal);
  if (info != nullptr) record.ExceptionFlags = static_cast<uint32_t>(info->si_code);
  record.ExceptionAddress = ContextInstructionAddress(context);
  const bool fault = signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
  if (fault && info != nullptr) {
    record.NumberParameters = 1;
    record.ExceptionInformation[0] = reinterpret_cast<uintptr_t>(info->si_addr);
    // For SIGFPE and SIGILL si_addr is the faulting instruction, so it fills in a missing context
    // address; for SIGSEGV and SIGBUS it is the data address and is left as a parameter only.
    if (record.ExceptionAddress == 0 && signal != SIGSEGV && signal != SIGBUS)
      record.ExceptionAddress = record.ExceptionInformation[0];
  }
  return record;
}

std::string ExceptionRecordText(const ExceptionRecord& record) {
  std::string text;
  const ExceptionRecord* current = &record;
  // The depth limit ends cycles: a record linked to itself prints 16 times, then stops.
  for (int depth = 0; current != nullptr && depth < 16; ++depth) {
    if (depth > 0) text += "Next Exception Record\r\n";
    text += fmt::format("Exception Code - {}\r\n", current->ExceptionCode);
    text += fmt::format("Exception Flags - 0x{:08X}\r\n", current->ExceptionFlags);
    text += fmt::format("Exception Address - 0x{:08X}\r\n", current->ExceptionAddress);
    // A bad count is clamped to the array size: 1000 prints as 15, parameters 0 through 14.
    const std::size_t count =
        std::min<std::size_t>(current->NumberParameters, current->ExceptionInformation.size());
    if (count > 0) {
      text += fmt::format("Number Parameters - {}\r\n", count);
      for (std::size_t i = 0; i < count; ++i)
        text += fmt::format("Parameter {} - 0x{:08X}\r\n", i, current->ExceptionInformation[i]);
    }
    current = current->NextRecord;
  }
  return text;
}

}  // namespace ivl
