// Hexadecimal digits: the one reading of a hex digit and of a run of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ivl {

// The value of a hex digit (letters in either case), or -1 for any other character.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of a "\xHH" escape (exactly two hex digits) at the start of Text, or -1 when Text
// does not start with one.
constexpr int HexEscapeByte(std::string_view text) {
  if (text.size() < 4 || text[0] != '\\' || text[1] != 'x') return -1;
  const int high = HexDigit(text[2]);
  const int low = HexDigit(text[3]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The byte of a "%HH" escape (exactly two hex digits) at the start of Text, or -1 when Text
// does not start with one.
constexpr int PercentEscapeByte(std::string_view text) {
  if (text.size() < 3 || text[0] != '%') return -1;
  const int high = HexDigit(text[1]);
  const int low = HexDigit(text[2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Appends Byte as "%HH" with upper-case digits.
inline void AppendPercentEscape(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 0x0F]);
}

// Digits as an unsigned 32-bit number. False when Digits is empty, holds anything but hex
// digits, or does not fit in 32 bits; Value is then left as it was.
bool TryHexToUInt32(std::string_view digits, uint32_t& value);

}  // namespace ivl
