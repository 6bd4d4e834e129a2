// The multi-pattern prefilter: vectorscan databases over the patterns of a site (one up to a few
// thousand patterns; a few plain literals go to a small set of their own, and the long literals
// of a list longer than a database to a hashed set, built in milliseconds where vectorscan would
// compile for seconds), so each subject of a request is scanned once for all of them. It only
// says which patterns may match; every candidate is confirmed by its PCRE2 pattern, so a
// pattern's meaning never changes. To be trusted, each pattern is handed to vectorscan in a form
// that matches at least everything the PCRE2 pattern matches (assertions dropped, any character
// for ".", classes spelled out); a pattern that has no such form here, or that vectorscan does
// not take, is left out and always tried with PCRE2. ("vectorscan" here and in the files beside
// stands for the library's interface: Hyperscan itself on amd64, its fork vectorscan elsewhere.)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filter/literal_hash_set.h"
#include "filter/prefilter_cache.h"
#include "filter/small_literal_set.h"

struct hs_scratch;

namespace ivl {

// The superset form of Pattern for the prefilter (compiled caseless, "." matching any byte), or
// nothing when the pattern uses a construct it does not translate.
std::optional<std::string> PrefilterExpression(std::string_view pattern);

// Whether the scanning library this process runs with reports every match. Some builds miss
// matches depending on where the subject lies in memory; with one of those no database is
// trusted, and its patterns are tried with PCRE2 alone. Found out once, by a scan of a set such
// a build gets wrong.
bool PrefilterScannerSound();
// The library's version number, for the message that tells of it.
std::string PrefilterScannerVersion();

class TPatternPrefilter {
 public:
  // Patterns[i] is rule i (an empty text stands for a rule left out). With a cache folder the
  // compiled databases are read from there when another process (or an earlier start) compiled
  // the same expressions, and left there otherwise. Without TrustScanner only the literal sets
  // are used.
  explicit TPatternPrefilter(const std::vector<std::string_view>& patterns,
                             const std::string& cacheFolder = {},
                             bool trustScanner = PrefilterScannerSound());
  ~TPatternPrefilter();
  TPatternPrefilter(const TPatternPrefilter&) = delete;
  TPatternPrefilter& operator=(const TPatternPrefilter&) = delete;

  // Whether rule I is in the database (otherwise only PCRE2 can tell).
  bool Covers(size_t rule) const { return rule < covered_.size() && covered_[rule]; }
  size_t CoveredCount() const;
  // Whether the databases were read from the cache folder rather than compiled.
  bool FromCache() const { return fromCache_; }
  // Whether patterns were left to PCRE2 because the scanning library is not to be trusted.
  bool ScannerRefused() const { return scannerRefused_; }

  // Scans Subject once and appends (rule << 3) | Bit for every covered rule that may match it.
  // Allocates nothing once Out and this thread's scratch are large enough.
  void Scan(std::string_view subject, uint64_t bit, std::vector<uint64_t>& out) const;

 private:
  // Grows Scratch to fit every database; false when vectorscan cannot.
  bool GrowScratch(hs_scratch*& scratch) const;
  // Takes Parts as a small literal set when they are one part of a few plain literals.
  bool UseSmallLiteralSet(const std::vector<TPrefilterPart>& parts);
  // Takes the plain literals of Expressions (text, rule) that have a window into a hashed set when
  // they are more than a database holds; says which it took.
  std::vector<bool> UseLiteralHashSet(const std::vector<std::pair<std::string, unsigned>>& expressions);

  std::unique_ptr<TLiteralHashSet> many_;    // the literals of a long list
  std::unique_ptr<TSmallLiteralSet> small_;  // instead of databases, for a few plain literals
  std::vector<TDatabasePtr> dbs_;
  std::vector<bool> covered_;
  bool fromCache_ = false;
  bool scannerRefused_ = false;
  uint64_t id_;  // tells the per-thread scratch which database it was last grown for
};

}  // namespace ivl
