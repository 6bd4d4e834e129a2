// The console's command line: "/remove" as the one argument (blanks and control characters around
// it ignored, letter case ignored) removes the filter and the extension from every site and ends.
// Any other command line starts the console; other arguments are ignored.
#pragma once

#include <string>
#include <vector>

namespace ivl {

inline constexpr const char* kRemoveSwitch = "/remove";

// Args without the program name.
bool IsRemoveMode(const std::vector<std::string>& args);

}  // namespace ivl
