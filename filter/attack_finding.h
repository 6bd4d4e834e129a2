// What a check found: the kind of attack, where in the request, and the text that goes into the
// detail. The checks only find; the report channel turns a finding into the record and alert.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ivl {

enum class TAttackKind : uint8_t { Method, Keyword, SqlInjection, LockFolder };
inline constexpr size_t kAttackKindCount = 4;

enum class TFoundIn : uint8_t { Method, Path, Query, Headers, PhysicalPath };

struct TFinding {
  TAttackKind kind = TAttackKind::Method;
  TFoundIn where = TFoundIn::Method;
  // The method, the decoded path or query, the pattern (found in the headers: the pattern, not
  // the header text, is told) or the upper-cased physical path. Valid until the report is made.
  std::string_view subject;
  std::string_view pattern;  // the keyword or SQL-injection pattern that matched, for messages
  // PCRE2 could not finish the pattern on the subject (a match, depth or heap limit): the rule
  // counts as matched, since what it would have found is unknown.
  bool unevaluated = false;
};

}  // namespace ivl
