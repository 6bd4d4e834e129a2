// Where the running program lives: the one reading of /proc/self/exe.
#pragma once

#include <string>

namespace ivl {

// The running program's absolute path; empty when the system cannot tell.
std::string ProgramPath();

// The folder of the running program, ending in "/"; empty when the system cannot tell.
std::string ProgramFolder();

}  // namespace ivl
