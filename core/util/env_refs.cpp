/*
 * GetEnvValue scans environ for a name, ignoring case. ExpandEnvRefs repeatedly replaces the first
 * %...% pair with that lookup.
 */
#include "core/util/env_refs.h"

#include <unistd.h>

#include "base/ansi_text.h"

namespace ivl {

std::string GetEnvValue(std::string_view name) {
  // Entries are tried in environment order, and the first match wins.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const size_t eq = text.find('=');
    // An entry without '=' is all name (substr up to npos) and gives "".
    const std::string_view entryName = text.substr(0, eq);
    if (AnsiSameText(entryName, name))
      return eq == std::string_view::npos ? std::string() : std::string(text.substr(eq + 1));
  }
  return {};
}

std::string ExpandEnvRefs(std::string_view s) {
  if (Trim(s).empty()) return {};
  std::string result(s);
  // Each pass searches from the start again. For example, "a%X%b%X%c" with X = "C:" gives
  // "aC:b%X%c", then "aC:bC:c", then the third pass finds no '%' and stops.
  for (int replaced = 0; replaced < kMaxEnvExpansions; ++replaced) {
    const size_t open = result.find('%');
    if (open == std::string::npos) break;
    const size_t close = result.find('%', open + 1);
    // A '%' with no partner ends the loop and stays in the text.
    if (close == std::string::npos) break;
    const std::string value =
        GetEnvValue(std::string_view(result).substr(open + 1, close - open - 1));
    // Replaces the name together with both '%' signs. "%%" names the empty name and is removed.
    result.replace(open, close - open + 1, value);
  }
  return result;
}

}  // namespace ivl
