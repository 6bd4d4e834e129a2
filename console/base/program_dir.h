// Where the console's own program file lies: the folder beside which the filter library, the
// extension and the updater are found.
#pragma once

#include <string>

namespace ivl {

// The folder of the running program file, with its trailing "/"; "./" when it cannot be read.
std::string ProgramFileDir();

}  // namespace ivl
