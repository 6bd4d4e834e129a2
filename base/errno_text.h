// The system's words for an errno value, as our error messages quote them.
#pragma once

#include <string>
#include <string_view>

namespace ivl {

// "No such file or directory" for ENOENT.
std::string ErrnoText(int error);

// "Cannot open /some/file: No such file or directory": what failed, on which file, and why.
std::string FileErrorText(std::string_view what, std::string_view fileName, int error);

}  // namespace ivl
