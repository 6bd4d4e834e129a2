// "IVLCC /remove": the filter and the extension come out of every site of the local web server,
// the web service restarts, and the program ends. No window, no single-instance check.
#pragma once

namespace ivl {

// Raises when the web server cannot be reached; sites already handled stay changed and the web
// service is then not restarted.
void RunRemoveMode();

}  // namespace ivl
