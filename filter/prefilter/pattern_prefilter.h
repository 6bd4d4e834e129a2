// The multi-pattern prefilter over the patterns of a site, so that each subject of a request is
// scanned once for all of them. Each pattern is translated to an expression that matches at least
// everything the PCRE2 pattern matches (filter/prefilter/prefilter_translation.h); the expressions
// go to one or more engines (filter/prefilter/prefilter_engine.h): a few plain literals to a small
// set of their own, the long literals of a list longer than a database to a hashed set (built in
// milliseconds where Hyperscan would compile for seconds), the rest to Hyperscan databases. It only
// says which patterns may match; every candidate is confirmed by its PCRE2 pattern, so a pattern's
// meaning never changes. A pattern with no such expression, or that Hyperscan does not take, is
// left out and always tried with PCRE2. With a cache folder what the translation made of each
// pattern is kept there too (filter/prefilter/prefilter_translation_cache.h). The engines are only
// named here, so that the scanning library's header stays inside this folder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filter/prefilter/prefilter_candidate.h"

namespace ivl {

class TPrefilterEngine;
struct TPrefilterPart;

class TPatternPrefilter {
 public:
  // Patterns[i] is rule i (an empty text stands for a rule left out). With a cache folder the
  // compiled databases are read from there when another process (or an earlier start) compiled
  // the same expressions, and left there otherwise. Without TrustScanner only the literal sets
  // are used; when it is not given, the scanning library is probed (PrefilterScannerSound), but
  // only if some database must be compiled: the probe's compile is Hyperscan's first, which costs
  // milliseconds that a list of a few literals, or one whose databases are all cached, never
  // needs.
  explicit TPatternPrefilter(const std::vector<std::string_view>& patterns,
                             const std::string& cacheFolder = {},
                             std::optional<bool> trustScanner = std::nullopt);
  ~TPatternPrefilter();
  TPatternPrefilter(const TPatternPrefilter&) = delete;
  TPatternPrefilter& operator=(const TPatternPrefilter&) = delete;

  // Whether rule I is in the database (otherwise only PCRE2 can tell).
  bool Covers(size_t rule) const { return rule < covered_.size() && covered_[rule]; }
  size_t CoveredCount() const;
  // Whether the databases were read from the cache folder rather than compiled.
  bool FromCache() const { return fromCache_; }
  // How many databases this object compiled (the others were read).
  size_t CompiledParts() const { return compiledParts_; }
  // How many patterns this object translated (the others' translations were read from the cache
  // folder).
  size_t TranslatedPatterns() const { return translated_; }
  // Whether patterns were left to PCRE2 because the scanning library is not to be trusted.
  bool ScannerRefused() const { return scannerRefused_; }

  // Scans Subject once with every engine and appends a candidate (rule, Subjects) for every
  // covered rule that may match it. Allocates nothing once Out and this thread's scratch are
  // large enough.
  void Scan(std::string_view subject, unsigned subjects,
            std::vector<TPrefilterCandidate>& out) const;

 private:
  // Puts the plain literals of Expressions (text, rule) first and takes those of a long list into
  // a hashed set (counted in Taken, by rule); the rest, split into parts, to be compiled.
  std::vector<TPrefilterPart> TakeHashedLiterals(
      std::vector<std::pair<std::string, unsigned>>& expressions, std::vector<uint32_t>& taken);
  // Reads Parts' databases from the cache folder or compiles them (unless the scanning library
  // is not to be trusted), and takes those there are into the scanner.
  void TakeDatabases(std::vector<TPrefilterPart>& parts, const std::string& cacheFolder,
                     std::optional<bool> trustScanner, std::vector<uint32_t>& taken);
  // Takes Parts as a small literal set when they are one part of a few plain literals.
  bool UseSmallLiteralSet(const std::vector<TPrefilterPart>& parts);
  // Takes the plain literals of Expressions (text, rule) that have a window into a hashed set when
  // they are more than a database holds; says which it took.
  std::vector<bool> UseLiteralHashSet(
      const std::vector<std::pair<std::string, unsigned>>& expressions);

  // In the order they scan: the hashed set, then the small set or the databases.
  std::vector<std::unique_ptr<TPrefilterEngine>> engines_;
  std::vector<bool> covered_;
  bool fromCache_ = false;
  size_t compiledParts_ = 0;
  size_t translated_ = 0;
  bool scannerRefused_ = false;
};

}  // namespace ivl
