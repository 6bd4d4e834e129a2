#include "filter/url_decode.h"

#include "base/hex_digits.h"

namespace ivl {

void URLDecodeAppend(std::string_view text, std::string& out) {
  // Decoding never lengthens the text, so the result is written straight into room of its size.
  const size_t start = out.size();
  out.resize(start + text.size());
  char* o = out.data() + start;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char c = *p;
    if (c == '+') {
      *o++ = ' ';
      ++p;
      continue;
    }
    if (c == '%' && end - p >= 3) {
      const int hi = HexDigit(p[1]);
      const int lo = HexDigit(p[2]);
      if (hi >= 0 && lo >= 0) {
        *o++ = static_cast<char>(hi * 16 + lo);
        p += 3;
        continue;
      }
    }
    // Anything else, and a "%" without two hex digits after it, stays as it is.
    *o++ = c;
    ++p;
  }
  out.resize(static_cast<size_t>(o - out.data()));
}

}  // namespace ivl
