// Text helpers over UTF-8 bytes: trimming, and case mapping and comparison by Unicode code point
// (the system code page is UTF-8; "locale-aware, case ignored" means code points, not bytes).
#pragma once

#include <string>
#include <string_view>

namespace ivl {

// Blanks and control characters (<= 0x20) cut from both ends / the left / the right.
std::string_view Trim(std::string_view text);
std::string_view TrimLeft(std::string_view text);
std::string_view TrimRight(std::string_view text);

// Upper / lower case of every code point; bytes that are not valid UTF-8 are kept as they are.
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);
// AnsiUpperCase into Out, reusing its storage (no allocation once Out is large enough).
void AnsiUpperCaseInto(std::string_view text, std::string& out);

// Compare ignoring case: < 0, 0, > 0 like strcmp, on the upper-cased code points.
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);

// ASCII letters to upper / lower case; every other byte as it is.
constexpr unsigned char AsciiUpper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}
constexpr unsigned char AsciiLower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// ASCII-only case-insensitive equality, for fixed English keywords.
bool SameTextAscii(std::string_view a, std::string_view b);

}  // namespace ivl
