/*
 * Distributes a site's patterns among scanning engines and records, by rule index in covered_,
 * which rules they answer for. The constructor turns each pattern into its superset expression,
 * gives the plain literals of a long list to a hashed set, and cuts the rest into parts. A single
 * part of few literals becomes a small set; otherwise the parts become vectorscan databases. Scan
 * runs every engine built, and uncovered rules stay with PCRE2.
 */
#include "filter/pattern_prefilter.h"

#include <algorithm>
#include <optional>

#include "filter/literal_hash_set.h"
#include "filter/prefilter_cache.h"
#include "filter/prefilter_compile.h"
#include "filter/prefilter_literal.h"
#include "filter/small_literal_set.h"

namespace ivl {

TPatternPrefilter::TPatternPrefilter(const std::vector<std::string_view>& patterns,
                                     const std::string& cacheFolder, bool trustScanner)
    : covered_(patterns.size(), false) {
  std::vector<std::pair<std::string, unsigned>> expressions;
  expressions.reserve(patterns.size());
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].empty()) continue;
    if (std::optional<std::string> e = PrefilterExpression(patterns[i])) {
      expressions.emplace_back(std::move(*e), static_cast<unsigned>(i));
    }
  }
  // This runs before the parts are cut, so that hashed literals are not also compiled into
  // databases.
  std::vector<bool> hashed = UseLiteralHashSet(expressions);
  std::vector<TPrefilterPart> parts;
  for (size_t k = 0; k < expressions.size(); ++k) {
    if (hashed[k]) continue;
    // Parts hold at most kExpressionsPerDatabase expressions each, in rule order. With N per
    // database, 2N + 1 remaining expressions make three parts, the last holding one.
    if (parts.empty() || parts.back().expressions.size() == kExpressionsPerDatabase) parts.emplace_back();
    parts.back().expressions.push_back(std::move(expressions[k].first));
    parts.back().ids.push_back(expressions[k].second);
  }
  // When a literal set takes the part, no database is compiled or cached.
  if (UseSmallLiteralSet(parts)) return;
  if (!parts.empty() && !trustScanner) {
    scannerRefused_ = true;  // what the literal sets did not take stays with PCRE2
    return;
  }
  const TPartsLoaded loaded = LoadOrCompileParts(cacheFolder, kPrefilterFlags, parts, CompileParts);
  // A cache hit counts only when no part had to be compiled; a mix of read and compiled parts
  // reports false.
  fromCache_ = loaded.read > 0 && loaded.compiled == 0;
  compiledParts_ = loaded.compiled;
  std::vector<TDatabasePtr> databases;
  std::vector<unsigned> ids;  // the rules the databases cover
  for (TPrefilterPart& part : parts) {
    if (part.db == nullptr) continue;
    databases.push_back(std::move(part.db));
    ids.insert(ids.end(), part.ids.begin(), part.ids.end());
  }
  if (databases.empty()) return;
  // Every thread that scans later grows its own scratch from these databases; without scratch
  // here their rules are left to PCRE2.
  std::unique_ptr<THyperscanScanner> scanner = THyperscanScanner::Make(std::move(databases));
  // When scratch cannot be grown, the databases are dropped and none of their rules is marked
  // covered.
  if (!scanner) return;
  engines_.push_back(std::move(scanner));
  for (const unsigned id : ids) covered_[id] = true;
}

std::vector<bool> TPatternPrefilter::UseLiteralHashSet(const std::vector<std::pair<std::string, unsigned>>& expressions) {
  std::vector<bool> hashed(expressions.size(), false);
  // A list that fits in one database goes to vectorscan whole; only a longer one is split off.
  if (expressions.size() <= kExpressionsPerDatabase) return hashed;
  std::vector<TPrefilterLiteral> literals;
  std::vector<size_t> from;  // where each literal's expression stands
  literals.reserve(expressions.size());
  from.reserve(expressions.size());
  for (size_t k = 0; k < expressions.size(); ++k) {
    std::optional<TPrefilterLiteral> literal = PrefilterLiteral(expressions[k].first);
    if (!literal || !TLiteralHashSet::Takes(*literal)) continue;
    literal->id = expressions[k].second;
    literals.push_back(std::move(*literal));
    from.push_back(k);
  }
  // The literals are counted again after filtering, since expressions that are not literals, or
  // literals without a window, stay behind.
  if (literals.size() <= kExpressionsPerDatabase) return hashed;
  auto many = std::make_unique<TLiteralHashSet>(literals);
  for (const size_t k : from) hashed[k] = true;
  // LeftOut gives indexes into literals, which are mapped back through from to positions in
  // expressions.
  for (const size_t i : many->LeftOut()) hashed[from[i]] = false;
  for (const size_t k : from) {
    if (hashed[k]) covered_[expressions[k].second] = true;
  }
  engines_.push_back(std::move(many));
  return hashed;
}

bool TPatternPrefilter::UseSmallLiteralSet(const std::vector<TPrefilterPart>& parts) {
  // Zero parts, several parts, or one part too long for the set all fall through to databases.
  if (parts.size() != 1 || parts[0].expressions.size() > TSmallLiteralSet::kMaxLiterals) return false;
  std::vector<TPrefilterLiteral> literals;
  for (size_t i = 0; i < parts[0].expressions.size(); ++i) {
    std::optional<TPrefilterLiteral> literal = PrefilterLiteral(parts[0].expressions[i]);
    // A single expression that is not a plain literal sends the whole part to databases.
    if (!literal) return false;
    literal->id = parts[0].ids[i];
    literals.push_back(std::move(*literal));
  }
  engines_.push_back(std::make_unique<TSmallLiteralSet>(literals));
  for (const unsigned id : parts[0].ids) covered_[id] = true;
  return true;
}

TPatternPrefilter::~TPatternPrefilter() = default;

size_t TPatternPrefilter::CoveredCount() const {
  return static_cast<size_t>(std::count(covered_.begin(), covered_.end(), true));
}

void TPatternPrefilter::Scan(std::string_view subject, unsigned subjects,
                             std::vector<TPrefilterCandidate>& out) const {
  // An empty subject runs no engine and appends nothing.
  if (subject.empty()) return;
  for (const std::unique_ptr<TPrefilterEngine>& engine : engines_) engine->Scan(subject, subjects, out);
}

}  // namespace ivl
