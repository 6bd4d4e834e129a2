// The description of a fault as the debug log reports it, filled from a signal's details.
#pragma once

#include <signal.h>

#include <array>
#include <cstdint>
#include <string>

namespace ivl {

struct ExceptionRecord {
  uint32_t ExceptionCode = 0;      // the signal number
  uint32_t ExceptionFlags = 0;     // the signal's si_code
  uintptr_t ExceptionAddress = 0;  // the faulting instruction, when known
  uint32_t NumberParameters = 0;   // used entries of ExceptionInformation
  std::array<uintptr_t, 15> ExceptionInformation{};
  const ExceptionRecord* NextRecord = nullptr;
};

// Code, flags and the instruction address from the handler's arguments; for faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL) the one parameter is the faulting data or code address.
ExceptionRecord ExceptionRecordFromSignal(int signal, const siginfo_t* info, const void* context);

// The program counter stored in a signal handler's context, or 0.
uintptr_t ContextInstructionAddress(const void* context);

// Lines, each ending in CR LF: "Exception Code - <dec>", "Exception Flags - 0x<hex>",
// "Exception Address - 0x<hex>", then "Number Parameters - <n>" and "Parameter <i> - 0x<hex>"
// when there are parameters, then "Next Exception Record" and the next record's text. Hex numbers
// have at least eight digits (addresses use all of theirs). A parameter count above 15 counts as
// 15; a chain is followed at most 16 records deep.
std::string ExceptionRecordText(const ExceptionRecord& record);

}  // namespace ivl
