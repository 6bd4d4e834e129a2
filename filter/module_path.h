// Where the filter library lies: its folder holds "config.dat", "Tavrel.html" and "Language/".
#pragma once

#include <string>
#include <string_view>

namespace ivl {

// The full file name of the loaded module that holds this code (the library when the filter
// is loaded as one); empty when it cannot be determined.
std::string GetModuleFileNameStr();

// Everything up to and including the first long-path prefix "\\?\" removed; Path unchanged
// when it holds none.
std::string StripLongPathPrefix(std::string_view path);

// Path followed by the path delimiter unless Path is empty or already ends with one.
std::string AddTrailingBackslash(std::string_view path);

// The folder part of a file name, with its trailing delimiter ("" when there is none).
std::string ExtractFilePath(std::string_view fileName);

inline constexpr char kPathDelimiter = '/';

}  // namespace ivl
