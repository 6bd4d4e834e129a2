// One way the prefilter searches a subject for many expressions at once: Hyperscan's databases
// (filter/hyperscan_scanner.h), the hashed set of a long list's literals (literal_hash_set.h), or
// the small set of a few plain literals (small_literal_set.h). Each finds at least every place
// where one of its expressions matches, ASCII letters in either case and "." any byte.
#pragma once

#include <string_view>
#include <vector>

#include "filter/prefilter_candidate.h"

namespace ivl {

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
