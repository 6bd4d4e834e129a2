#include "filter/url_decode.h"

#include <bit>

#include "base/byte_words.h"
#include "base/hex_digits.h"

namespace ivl {

namespace {

// Copies the bytes from P on that come before the first "%" or "+" (or End) to O, and says how
// many. Most of a URL is such plain text, taken eight bytes a step: a step is stored before its
// escape is looked for, since O never runs ahead of P and the bytes past the escape land in space
// that later output overwrites.
size_t CopyPlain(const char* p, const char* end, char* o) {
  static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
  const char* const from = p;
  for (; end - p >= 8; p += 8, o += 8) {
    const uint64_t bytes = LoadWord(p);
    StoreWord(o, bytes);
    // The lowest mark of either is exact, so the lowest of both is the first escape.
    const uint64_t escapes =
        ZeroBytes(bytes ^ (kByteOnes * '%')) | ZeroBytes(bytes ^ (kByteOnes * '+'));
    if (escapes != 0)
      return static_cast<size_t>(p - from) + static_cast<size_t>(std::countr_zero(escapes)) / 8;
  }
  for (; p < end && *p != '%' && *p != '+'; ++p) *o++ = *p;
  return static_cast<size_t>(p - from);
}

}  // namespace

size_t URLDecodeInto(std::string_view text, char* const out) {
  char* o = out;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const size_t plain = CopyPlain(p, end, o);
    o += plain;
    p += plain;
    if (p == end) break;
    if (*p == '+') {
      *o++ = ' ';
      ++p;
      continue;
    }
    const int byte = PercentEscapeByte({p, static_cast<size_t>(end - p)});
    if (byte >= 0) {
      *o++ = static_cast<char>(byte);
      p += 3;
      continue;
    }
    // A "%" without two hex digits after it stays as it is.
    *o++ = *p++;
  }
  return static_cast<size_t>(o - out);
}

}  // namespace ivl
