/*
 * Turns a prefilter expression into a literal for the literal sets: PrefilterLiteral splits it at
 * each ".", LiteralBytes decodes each run, and "any" marks the dots.
 */
#include "filter/prefilter/prefilter_literal.h"

#include <cctype>

#include "base/hex_digits.h"

namespace ivl {

std::optional<std::string> LiteralBytes(std::string_view expression) {
  std::string bytes;
  for (size_t i = 0; i < expression.size();) {
    const char c = expression[i];
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      bytes += c;
      ++i;
    } else if (const int byte = HexEscapeByte(expression.substr(i)); byte >= 0) {
      bytes += static_cast<char>(byte);
      // The translation writes each such byte as "\xHH", four characters.
      i += 4;
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

std::optional<TPrefilterLiteral> PrefilterLiteral(std::string_view expression) {
  TPrefilterLiteral literal;
  for (size_t i = 0; i < expression.size();) {
    const size_t next = expression.find('.', i);
    // When no "." is left, next - i is huge and substr takes the rest.
    const std::optional<std::string> bytes = LiteralBytes(expression.substr(i, next - i));
    if (!bytes) return std::nullopt;
    literal.bytes += *bytes;
    literal.any.append(bytes->size(), '\0');
    if (next == std::string_view::npos) break;
    // For example, "ab.\x2d" gives bytes "ab.-" and any "\0\0\1\0".
    literal.bytes += '.';
    literal.any += '\1';
    i = next + 1;
  }
  // An empty expression gives nothing.
  if (literal.bytes.empty()) return std::nullopt;
  return literal;
}

}  // namespace ivl
