/*
 * Splits a text by scanning for the delimiter with ASCII capitals folded to lower case on both
 * sides, so bytes above 0x7F are never folded. Every delimiter closes a trimmed part, even an
 * empty one; the trailing part counts only when non-empty.
 */
#include "core/util/split_to_strings.h"

#include "base/ansi_text.h"

namespace ivl {

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void SplitToStrings(std::vector<std::string>& list, std::string_view s, char delim) {
  const char folded = FoldAscii(delim);
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (FoldAscii(s[i]) != folded) continue;
    list.emplace_back(Trim(s.substr(start, i - start)));
    start = i + 1;
  }
  const std::string_view last = Trim(s.substr(start));
  if (!last.empty()) list.emplace_back(last);
}

}  // namespace ivl
