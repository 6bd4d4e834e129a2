#include "filter/url_decode.h"

#include "base/byte_words.h"
#include "base/hex_digits.h"

namespace ivl {

namespace {

// The first "%" or "+" at or after P, or End: most of a URL is plain text, looked at eight bytes
// at a time.
const char* NextEscape(const char* p, const char* end) {
  for (; end - p >= 8; p += 8) {
    const uint64_t bytes = LoadWord(p);
    if (HasByte(bytes, '%') || HasByte(bytes, '+')) break;
  }
  while (p < end && *p != '%' && *p != '+') ++p;
  return p;
}

}  // namespace

void URLDecodeAppend(std::string_view text, std::string& out) {
  // Decoding never lengthens the text, so the result is written straight into room of its size.
  const size_t start = out.size();
  out.resize(start + text.size());
  char* o = out.data() + start;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* escape = NextEscape(p, end);
    std::memcpy(o, p, static_cast<size_t>(escape - p));
    o += escape - p;
    p = escape;
    if (p == end) break;
    if (*p == '+') {
      *o++ = ' ';
      ++p;
      continue;
    }
    if (end - p >= 3) {
      const int hi = HexDigit(p[1]);
      const int lo = HexDigit(p[2]);
      if (hi >= 0 && lo >= 0) {
        *o++ = static_cast<char>(hi * 16 + lo);
        p += 3;
        continue;
      }
    }
    // A "%" without two hex digits after it stays as it is.
    *o++ = *p++;
  }
  out.resize(static_cast<size_t>(o - out.data()));
}

}  // namespace ivl
