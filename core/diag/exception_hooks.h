// Hooks in front of the run time's last-chance handlers: std::terminate (an exception nobody
// caught) and the fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. Every hook passes
// each call on to the handler it replaced. Only while the debug log is on does a hook first write
// a report (the fault, the loaded modules, the heaps with their dump files) to the log; with the
// log off the signal hooks do nothing but an atomic load before passing the signal on.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace ivl {

// Installs the hooks once per process (later calls do nothing); call it early in main or in a
// library's start-up. Reads the debug-log switch now, so the signal hooks never have to.
void InstallExceptionHooks();

// The texts of the reports, one per hook:
// CR LF "Error Proc" CR LF "ErrorCode : <code>" CR LF "ErrorAddr : 0x<hex>" CR LF
std::string ErrorProcText(uint32_t errorCode, uintptr_t errorAddress);
// CR LF "Exception" CR LF "Class Name : <name>" CR LF "Except Addr : 0x<hex>" CR LF
std::string UnhandledExceptionText(std::string_view className, uintptr_t exceptAddress);
// "Excpetion Message : <what()>" CR LF for a std::exception, else "Is Not Exception object" CR LF.
std::string ExceptionMessageText(const std::exception_ptr& exception);

}  // namespace ivl
