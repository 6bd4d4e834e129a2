/*
 * Recognizes well-formed UTF-8 characters by their lead byte and the range of their second byte,
 * so ReplaceNonPrintable can step over them whole instead of replacing each byte.
 */
#include "filter/non_printable.h"

namespace ivl {

size_t Utf8SequenceLength(const std::string& text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    // E0 followed by 80..9F would spell a character below U+0800, which fits in two bytes; the
    // narrowed range refuses it.
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  // This is checked before the following bytes are read, so a character cut off by the end of text
  // yields 0.
  if (text.size() - pos < len) return 0;
  if (byte(pos + 1) < lo || byte(pos + 1) > hi) return 0;
  for (size_t i = 2; i < len; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
  }
  return len;
}

void ReplaceNonPrintable(std::string& text, char replacement, bool doubleByteAware,
                         bool keepLineBreaks) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c <= 0x7E) {
      ++i;
      continue;
    }
    if (keepLineBreaks && (c == '\r' || c == '\n')) {
      ++i;
      continue;
    }
    if (doubleByteAware && c >= 0x80) {
      if (const size_t len = Utf8SequenceLength(text, i); len != 0) {
        i += len;
        continue;
      }
    }
    // An invalid lead byte is replaced alone. For example, in C3 28 the byte C3 fails the 80..BF
    // check and becomes Replacement, and then '(' is kept.
    text[i] = replacement;
    ++i;
  }
}

}  // namespace ivl
