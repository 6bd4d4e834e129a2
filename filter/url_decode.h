// Percent-decoding of the request path and query before the pattern checks.
#pragma once

#include <string>
#include <string_view>

namespace ivl {

// "+" becomes a blank; "%hh" (two hex digits) becomes that byte and is never decoded again;
// a "%" without two valid hex digits after it stays as it is. Writes the result to Out, which
// has space for text.size() bytes (decoding never lengthens a text), and returns its length.
size_t URLDecodeInto(std::string_view text, char* out);

inline std::string URLDecode(std::string_view text) {
  std::string out(text.size(), '\0');
  out.resize(URLDecodeInto(text, out.data()));
  return out;
}

}  // namespace ivl
