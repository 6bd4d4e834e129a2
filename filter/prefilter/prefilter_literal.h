// An expression of the prefilter made only of bytes and "." (any byte), the form most rules
// take; the literal sets search for these without Hyperscan.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ivl {

struct TPrefilterLiteral {
  std::string bytes;
  std::string any;  // one per byte: non-zero where the expression has "." (any byte)
  unsigned id = 0;  // what a match reports
};

// The bytes of Expression when it is a plain literal as the translation writes one (letters and
// digits as they are, every other byte as \xHH), else nothing.
std::optional<std::string> LiteralBytes(std::string_view expression);

// Expression as a literal of the literal sets when it is made only of bytes as the translation
// writes them and "." (any byte), else nothing. Its id is left 0.
std::optional<TPrefilterLiteral> PrefilterLiteral(std::string_view expression);

}  // namespace ivl
