// Percent-decoding of the request path and query before the pattern checks.
#pragma once

#include <string>
#include <string_view>

namespace ivl {

// "+" becomes a blank; "%hh" (two hex digits) becomes that byte and is never decoded again;
// a "%" without two valid hex digits after it stays as it is. Appends to out.
void URLDecodeAppend(std::string_view text, std::string& out);

inline std::string URLDecode(std::string_view text) {
  std::string out;
  URLDecodeAppend(text, out);
  return out;
}

}  // namespace ivl
