// The header block the debug log writes when it opens its file.
#pragma once

#include <string>
#include <string_view>

namespace ivl {

// CR LF, then these lines each ending in CR LF, then CR LF:
//   "<system> <major>.<minor> (Build <release>: <version>)"
//   "Memory Available to <system>: <total KiB with , separators>Kb"
//   "Programm Name : <main window caption>"   (only when one is set)
//   "Exe Name : <full path of the running program>"
//   "Debug Log Opened <now>"
std::string GetSystemInfoHeader();

// The caption of the program's main window, for the header ("" = no main window).
void SetMainFormCaption(std::string_view caption);

}  // namespace ivl
