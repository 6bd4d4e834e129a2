// The PCRE2 pattern of a rule as an expression for the prefilter's engines: one that matches at
// least everything the pattern matches (assertions dropped, any character for ".", classes
// spelled out), so that a pattern whose expression does not occur in a subject cannot match it.
// A pattern with a construct that has no such form here is not translated and is always tried
// with PCRE2.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ivl {

// The superset form of Pattern for the prefilter (compiled caseless, "." matching any byte), or
// nothing when the pattern uses a construct it does not translate.
std::optional<std::string> PrefilterExpression(std::string_view pattern);

}  // namespace ivl
