// The prefilter as the rest of the filter sees it, and the one header of this folder it includes:
// the multi-pattern prefilter (pattern_prefilter.h), what a scan finds, and the scanning
// library's version for the message that tells of a faulty one. Nothing here reaches the library's
// own header, which only this folder's sources include (filter/prefilter/hyperscan.h).
//
// Below, an engine: one way the prefilter searches a subject for many expressions at once:
// Hyperscan's databases (hyperscan_scanner.h), the hashed set of a long list's literals
// (literal_hash_set.h), or the small set of a few plain literals (small_literal_set.h). Each finds
// at least every place where one of its expressions matches, ASCII letters in either case and "."
// any byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filter/prefilter/pattern_prefilter.h"
#include "filter/prefilter/prefilter_candidate.h"

namespace ivl {

// The scanning library's version number, for the message that tells of it.
std::string PrefilterScannerVersion();

class TPrefilterEngine {
 public:
  virtual ~TPrefilterEngine() = default;

  // Appends a candidate (rule, Subjects) for every rule of this engine whose expression occurs in
  // Subject, as a rule once (the hashed set may repeat one when many others lie in between).
  // Allocates nothing once Out is large enough; throws when the search itself fails.
  virtual void Scan(std::string_view subject, unsigned subjects,
                    std::vector<TPrefilterCandidate>& out) const = 0;

 protected:
  TPrefilterEngine() = default;
  TPrefilterEngine(const TPrefilterEngine&) = default;
  TPrefilterEngine& operator=(const TPrefilterEngine&) = default;
};

}  // namespace ivl
