#include "filter/prefilter/pattern_prefilter.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "filter/prefilter/hyperscan_scanner.h"
#include "filter/prefilter/literal_hash_set.h"
#include "filter/prefilter/prefilter_cache.h"
#include "filter/prefilter/prefilter_compile.h"
#include "filter/prefilter/prefilter_engine.h"
#include "filter/prefilter/prefilter_literal.h"
#include "filter/prefilter/prefilter_translation.h"
#include "filter/prefilter/prefilter_translation_cache.h"
#include "filter/prefilter/required_literals.h"
#include "filter/prefilter/small_literal_set.h"

namespace ivl {
namespace {

// A part ends after an expression whose hash has its low bits zero, once it holds kMinPart (or
// when it is full): its ends depend on what it holds, not on what comes before it, so an edit
// moves no end but those beside it, and the other parts keep their cached databases.
constexpr size_t kMinPart = kExpressionsPerDatabase / 4;
constexpr uint64_t kPartEndMask = 1023;

bool EndsPart(const TPrefilterPart& part) {
  const size_t size = part.expressions.size();
  if (size >= kExpressionsPerDatabase) return true;
  if (size < kMinPart) return false;
  uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a: the same in every process and build
  for (const char c : part.expressions.back())
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return (hash & kPartEndMask) == 0;
}

// What the translation makes of a pattern: the expressions the rule stands on, none when it has
// no expression.
std::vector<std::string> PatternExpressions(std::string_view pattern) {
  std::optional<std::string> e = PrefilterExpression(pattern);
  if (!e) return {};
  // A regular expression that cannot match without one of a few literals is searched for by
  // those: the literal sets and Hyperscan's literal compiler take them in microseconds, where
  // Hyperscan takes about half a millisecond to compile the expression itself.
  if (!PrefilterLiteral(*e)) {
    if (std::optional<std::vector<std::string>> literals = RequiredLiterals(*e)) {
      std::vector<std::string> expressions;
      expressions.reserve(literals->size());
      for (const std::string& literal : *literals)
        expressions.push_back(LiteralExpression(literal));
      return expressions;
    }
  }
  std::vector<std::string> expressions;
  expressions.push_back(std::move(*e));
  return expressions;
}

// What the translation made of a site's patterns: each expression with its rule, and how many
// expressions each rule stands on.
struct TTranslatedPatterns {
  std::vector<std::pair<std::string, unsigned>> expressions;
  std::vector<uint32_t> needed;
  size_t translated = 0;  // how many were translated here rather than read from the cache
};

TTranslatedPatterns TranslatePatterns(const std::vector<std::string_view>& patterns,
                                      const std::string& cacheFolder) {
  TTranslatedPatterns out;
  out.needed.assign(patterns.size(), 0);
  out.expressions.reserve(patterns.size());
  // A start after one on the same patterns translates none of them again.
  TTranslationCache translations(cacheFolder);
  std::vector<std::vector<std::string>> made =
      translations.Expressions(patterns, PatternExpressions);
  for (size_t i = 0; i < patterns.size(); ++i) {
    for (std::string& e : made[i])
      out.expressions.emplace_back(std::move(e), static_cast<unsigned>(i));
    out.needed[i] = static_cast<uint32_t>(made[i].size());
  }
  translations.Save();
  out.translated = translations.Translated();
  return out;
}

}  // namespace

TPatternPrefilter::TPatternPrefilter(const std::vector<std::string_view>& patterns,
                                     const std::string& cacheFolder,
                                     std::optional<bool> trustScanner)
    : covered_(patterns.size(), false) {
  TTranslatedPatterns translated = TranslatePatterns(patterns, cacheFolder);
  translated_ = translated.translated;
  // A rule is covered when every expression it stands on was taken by an engine.
  std::vector<uint32_t> taken(patterns.size(), 0);
  std::vector<TPrefilterPart> parts = TakeHashedLiterals(translated.expressions, taken);
  if (UseSmallLiteralSet(parts)) {
    for (const unsigned id : parts[0].ids) ++taken[parts[0].rules[id]];
  } else if (!parts.empty()) {
    TakeDatabases(parts, cacheFolder, trustScanner, taken);
  }
  for (size_t i = 0; i < patterns.size(); ++i)
    covered_[i] = translated.needed[i] > 0 && taken[i] == translated.needed[i];
}

std::vector<TPrefilterPart> TPatternPrefilter::TakeHashedLiterals(
    std::vector<std::pair<std::string, unsigned>>& expressions, std::vector<uint32_t>& taken) {
  // Literals first, so that parts of plain literals go through Hyperscan's literal compiler, and
  // a few of them with nothing else make a small set.
  const auto firstExpression =
      std::stable_partition(expressions.begin(), expressions.end(),
                            [](const auto& e) { return PrefilterLiteral(e.first).has_value(); });
  const auto literalCount = static_cast<size_t>(firstExpression - expressions.begin());
  const std::vector<bool> hashed = UseLiteralHashSet(expressions);
  std::vector<TPrefilterPart> parts;
  for (size_t k = 0; k < expressions.size(); ++k) {
    if (hashed[k]) {
      ++taken[expressions[k].second];
      continue;
    }
    // The expressions that are not plain literals begin a part of their own.
    if (parts.empty() || EndsPart(parts.back()) || (k == literalCount && k > 0))
      parts.emplace_back();
    parts.back().Add(std::move(expressions[k].first), expressions[k].second);
  }
  return parts;
}

void TPatternPrefilter::TakeDatabases(std::vector<TPrefilterPart>& parts,
                                      const std::string& cacheFolder,
                                      std::optional<bool> trustScanner,
                                      std::vector<uint32_t>& taken) {
  if (trustScanner && !*trustScanner) {
    scannerRefused_ = true;  // what the literal sets did not take stays with PCRE2
    return;
  }
  // The scanning library is probed only when something must be compiled: a file in the cache was
  // written, for this library version and processor, by a process whose probe found the library
  // sound, and the probe's compile is Hyperscan's first, which costs milliseconds.
  const auto compile = [&](std::vector<TPrefilterPart>& work) {
    if (!trustScanner && !PrefilterScannerSound()) {
      scannerRefused_ = true;
      return false;
    }
    CompileParts(work);
    return true;
  };
  const TPartsLoaded loaded = LoadOrCompileParts(cacheFolder, kPrefilterFlags, parts, compile);
  if (scannerRefused_) return;
  fromCache_ = loaded.read > 0 && loaded.compiled == 0;
  compiledParts_ = loaded.compiled;
  std::vector<THyperscanDatabase> databases;
  std::vector<unsigned> rules;  // of the expressions the databases hold
  for (TPrefilterPart& part : parts) {
    if (part.db == nullptr) continue;
    for (const unsigned id : part.ids) rules.push_back(part.rules[id]);
    databases.push_back({std::move(part.db), std::move(part.rules)});
  }
  if (databases.empty()) return;
  // Every thread that scans later grows its own scratch from these databases; without scratch
  // here their rules are left to PCRE2.
  if (std::unique_ptr<THyperscanScanner> scanner = THyperscanScanner::Make(std::move(databases))) {
    engines_.push_back(std::move(scanner));
    for (const unsigned rule : rules) ++taken[rule];
  }
}

std::vector<bool> TPatternPrefilter::UseLiteralHashSet(
    const std::vector<std::pair<std::string, unsigned>>& expressions) {
  std::vector<bool> hashed(expressions.size(), false);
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
  if (literals.size() <= kExpressionsPerDatabase) return hashed;
  auto many = std::make_unique<TLiteralHashSet>(literals);
  for (const size_t k : from) hashed[k] = true;
  for (const size_t i : many->LeftOut()) hashed[from[i]] = false;
  engines_.push_back(std::move(many));
  return hashed;
}

bool TPatternPrefilter::UseSmallLiteralSet(const std::vector<TPrefilterPart>& parts) {
  if (parts.size() != 1 || parts[0].expressions.size() > TSmallLiteralSet::kMaxLiterals)
    return false;
  std::vector<TPrefilterLiteral> literals;
  for (size_t i = 0; i < parts[0].expressions.size(); ++i) {
    std::optional<TPrefilterLiteral> literal = PrefilterLiteral(parts[0].expressions[i]);
    if (!literal) return false;
    literal->id = parts[0].rules[parts[0].ids[i]];
    literals.push_back(std::move(*literal));
  }
  engines_.push_back(std::make_unique<TSmallLiteralSet>(literals));
  return true;
}

TPatternPrefilter::~TPatternPrefilter() = default;

size_t TPatternPrefilter::CoveredCount() const {
  return static_cast<size_t>(std::count(covered_.begin(), covered_.end(), true));
}

void TPatternPrefilter::Scan(std::string_view subject, unsigned subjects,
                             std::vector<TPrefilterCandidate>& out) const {
  if (subject.empty()) return;
  for (const std::unique_ptr<TPrefilterEngine>& engine : engines_)
    engine->Scan(subject, subjects, out);
}

}  // namespace ivl
