#include "filter/url_decode.h"

#include "base/hex_digits.h"

namespace ivl {

void URLDecode(std::string_view text, std::string& out) {
  out.clear();
  // Decoding never lengthens the text, so one reservation covers it.
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Plain characters go over in one piece.
    size_t plain = i;
    while (plain < n && text[plain] != '+' && text[plain] != '%') ++plain;
    out.append(text.data() + i, plain - i);
    i = plain;
    if (i == n) break;
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
      ++i;
    } else if (c != '%') {
      out.push_back(c);
      ++i;
    } else if (n - i < 3) {
      // A "%" near the end: the rest stays as it is (the pluses in it still become blanks).
      for (; i < n; ++i) out.push_back(text[i] == '+' ? ' ' : text[i]);
    } else {
      const int hi = HexDigit(text[i + 1]);
      const int lo = HexDigit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 3;
      } else {
        out.push_back('%');
        ++i;
      }
    }
  }
}

}  // namespace ivl
