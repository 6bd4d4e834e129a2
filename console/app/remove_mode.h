// "IVLCC /remove": the filter and the extension come out of every site of the local web server,
// the web service restarts, and the program ends. No window, no single-instance check.
#pragma once

#include <string>

namespace ivl {

// What the removal came to. Failed: the web server could not be reached or read, or a site still
// holds the filter; Reason says which. Sites already handled stay changed.
struct RemoveOutcome {
  bool Failed = false;
  std::string Reason;
};

// The removal itself, without the restart; never raises.
RemoveOutcome RemoveFilterFromEverySite();

// The removal, then, only when it succeeded, the restart of the web service. Returns the exit
// code of the program: 0, or 1 after writing the reason of a failure to standard error.
int RunRemoveMode();

}  // namespace ivl
