// Splitting a text at a one-character delimiter into trimmed parts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ivl {

// Appends the parts of S to List (not cleared first). Every Delim (letter case ignored) ends a
// part, which is added trimmed even when empty; the part after the last Delim is added only when
// it is not empty after trimming.
void SplitToStrings(std::vector<std::string>& list, std::string_view s, char delim);

}  // namespace ivl
