// What a scan of the prefilter finds: a rule that may match, and the subjects (a bit each, up to
// three: the caller's path, query and headers) it may match in. Any rule the prefilter covers and
// does not name for a subject does not match there; a named one is confirmed with PCRE2.
#pragma once

#include <compare>
#include <cstdint>

namespace ivl {

class TPrefilterCandidate {
 public:
  static constexpr unsigned kSubjectBits = 3;
  static constexpr unsigned kAllSubjects = (1u << kSubjectBits) - 1;

  TPrefilterCandidate() = default;
  // Subjects must fit kSubjectBits.
  constexpr TPrefilterCandidate(uint64_t rule, unsigned subjects)
      : packed_((rule << kSubjectBits) | (subjects & kAllSubjects)) {}

  constexpr uint64_t Rule() const { return packed_ >> kSubjectBits; }
  constexpr unsigned Subjects() const { return static_cast<unsigned>(packed_) & kAllSubjects; }

  // By rule first, then by subjects: a sorted list holds each rule's candidates side by side.
  friend constexpr auto operator<=>(TPrefilterCandidate, TPrefilterCandidate) = default;

 private:
  // One word, so that a request's candidates sort as integers do.
  uint64_t packed_ = 0;
};

}  // namespace ivl
