// Hyperscan databases for the prefilter's expressions: a long list is split into parts of a few
// thousand expressions, each compiled to a database of its own, the parts side by side on
// threads.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "filter/prefilter/hyperscan.h"

namespace ivl {

// How every expression is compiled: letters in either case, "." any byte, each expression
// reported once a scan, and a superset of the expression where Hyperscan cannot take it exactly.
inline constexpr unsigned kPrefilterFlags =
    HS_FLAG_CASELESS | HS_FLAG_DOTALL | HS_FLAG_SINGLEMATCH | HS_FLAG_PREFILTER;

// Hyperscan's compile time grows faster than the number of expressions, so a large list is split
// into parts of this many, each its own database, compiled side by side. Up to this many a site
// has one database and a subject is scanned once. Beyond this many plain literals, those go to a
// hashed set instead: Hyperscan compiles some 25 us a literal, whatever the part size.
inline constexpr size_t kExpressionsPerDatabase = 2000;

// One database of the prefilter: the expressions handed to Hyperscan, the number each is reported
// by, the rules those numbers stand for, and the database of the expressions it took. The numbers
// are the part's own (0, 1, ... in the order its rules first appear), so the database, and the
// file it is cached in, do not change when rules are inserted or removed before the part: only
// Rules, which is not part of what is cached, maps them back to where the rules now stand.
struct TPrefilterPart {
  std::vector<std::string> expressions;
  std::vector<unsigned> ids;    // what the database reports for each expression
  std::vector<unsigned> rules;  // the rule of each id
  TDatabasePtr db;

  // Appends Expression, which stands for Rule. The expressions of one rule are added one after
  // another, and share one number: the database reports the rule once a scan.
  void Add(std::string expression, unsigned rule) {
    if (rules.empty() || rules.back() != rule) rules.push_back(rule);
    expressions.push_back(std::move(expression));
    ids.push_back(static_cast<unsigned>(rules.size() - 1));
  }
};

// Compiles one part; an expression Hyperscan refuses is left out of Expressions and Ids (and so
// always tried with PCRE2), and when the part cannot be compiled at all it is left with no
// expressions. Rules stays as it was: the remaining ids keep their numbers.
void CompilePart(TPrefilterPart& part);

// Compiles every part, on as many threads as there are parts and processors this process may
// run on.
void CompileParts(std::vector<TPrefilterPart>& parts);

}  // namespace ivl
