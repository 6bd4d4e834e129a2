// The literals a prefilter expression cannot match without: a few texts, one of which every
// match contains. A long list of regular expressions is searched for these instead of being
// compiled into vectorscan's automata, which takes half a millisecond an expression (ten
// seconds for 20,000); the literal sets take them in milliseconds, and every rule they let
// through is still confirmed by its PCRE2 pattern, so only the number of candidates changes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ivl {

// A literal this short is found in too many subjects to rule anything out.
inline constexpr size_t kMinRequiredLiteral = 3;
// More than this many literals for one rule would cost more to search than they save.
inline constexpr size_t kMaxRequiredLiterals = 8;

// Literals (ASCII letters in upper case, as caseless matching compares them), at least
// kMinRequiredLiteral bytes each and at most kMaxRequiredLiterals of them, one of which occurs,
// ignoring case, in every text that Expression matches; nothing when the expression has no such
// set. Expression is written as the prefilter translation writes one: letters and digits as they
// are, other bytes as \xHH, ".", classes, groups, "|" and quantifiers.
std::optional<std::vector<std::string>> RequiredLiterals(std::string_view expression);

// Literal written as the translation writes a plain literal (letters and digits as they are,
// every other byte as \xHH).
std::string LiteralExpression(std::string_view literal);

}  // namespace ivl
