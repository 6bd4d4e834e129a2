// The debug log "debug.log" beside the running program. It is off unless switched on (the
// environment variable IVL_DEBUG_LOG=1, read once, or SetDebugLogEnabled); while off nothing is
// written and no file is created. Lines carry a time stamp and end in CR LF; the first line after
// the file is opened is preceded by the system header block (GetSystemInfoHeader).
#pragma once

#include <string>
#include <string_view>

#include "core/diag/class_name.h"

namespace ivl {

// The switch; a plain atomic load once the environment has been read.
bool DebugLogEnabled() noexcept;
void SetDebugLogEnabled(bool on) noexcept;

// The folder of the running program's file + "debug.log", unless set otherwise.
std::string DebugLogFileName();
// Closes an open log and uses FileName from the next write on ("" restores the default).
void SetDebugLogFileName(std::string_view fileName);

// Appends "<now> Text" + CR LF when the log is on; a file that cannot be opened is tried again
// on the next call and this line is lost. Safe from any thread; never throws.
void WriteDebugLog(std::string_view text) noexcept;

// WriteDebugLog("Self = " + class name of Obj + " - " + Text).
template <typename T>
void WriteDebugLogObj(const T& obj, std::string_view text) noexcept {
  if (!DebugLogEnabled()) return;
  try {
    WriteDebugLog("Self = " + ClassNameOf(typeid(obj)) + " - " + std::string(text));
  } catch (...) {
  }
}

// Closes the log file when one is open; the next write opens it again (with a new header).
void CloseDebugLog() noexcept;

// "Error Code = <last error> : <its system text>".
std::string LastErrorText();

}  // namespace ivl
