// Where the console's own program file lies, and the program folder it works on (where the filter
// library, the extension and the updater are found).
#pragma once

#include <string>

namespace ivl {

// The folder of the running program file, with its trailing "/"; "./" when it cannot be read.
std::string ProgramFileDir();

// The program folder the console works on, with its trailing "/": IVL_CONSOLE_PROGRAM_DIR when
// set (a console run from the build folder on an installed program folder), else the folder of
// the console's program file. The filter library and the extension it registers lie there.
std::string ConsoleProgramDir();

}  // namespace ivl
