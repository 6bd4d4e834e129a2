// A few short expressions made only of bytes and "." (the default rules are fourteen such, like
// "CMD.EXE" and "';DROP"), found in one pass over a subject, ASCII letters matching either case
// and "." any byte, each reported once: what Hyperscan finds for them compiled with
// HS_FLAG_CASELESS, HS_FLAG_DOTALL and HS_FLAG_SINGLEMATCH. For so few, the set-up of a
// Hyperscan scan (its scratch cleared, its program walked: some thirty cache lines on every
// request) costs more than the search itself. This set knows, per byte value, the literals it may
// be the first or second byte of, and compares the rest of a literal only at the rare places
// those let through. When every literal begins with two known bytes and they form few pairs, as
// in the default rules, the places of the pairs are found sixteen at a time, by the halves of
// their bytes (SSSE3 shuffles).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter/prefilter/prefilter_engine.h"
#include "filter/prefilter/prefilter_literal.h"

namespace ivl {

class TSmallLiteralSet final : public TPrefilterEngine {
 public:
  static constexpr size_t kMaxLiterals = 64;

  // At most kMaxLiterals, none empty.
  explicit TSmallLiteralSet(const std::vector<TPrefilterLiteral>& literals);

  // Reports each literal that occurs in Subject once, as the rule of its id.
  void Scan(std::string_view subject, unsigned subjects,
            std::vector<TPrefilterCandidate>& out) const override;

 private:
  struct Literal {
    uint32_t offset;  // into text_ and any_
    uint32_t length;
    unsigned id;
  };

  // Fills the first pairs when the literals allow the pair scan.
  void ChoosePairs(const std::vector<TPrefilterLiteral>& literals);
  // The scan one place at a time, through the tables of first and second bytes.
  void ScanBytes(std::string_view subject, unsigned subjects,
                 std::vector<TPrefilterCandidate>& out) const;
  // The scan through the first pairs, sixteen places at a time (only when pairScan_).
  void ScanPairs(std::string_view subject, unsigned subjects,
                 std::vector<TPrefilterCandidate>& out) const;
  // One bit per place P[0..16) where a first pair may begin (with more than eight pairs, some
  // places where none does); reads P[0..17).
  uint32_t PairPlaces(const char* p) const;

  // The literals not in Seen that may begin at S (Left bytes before the end), by their first two
  // bytes.
  uint64_t Candidates(const unsigned char* s, size_t left, uint64_t seen) const {
    return firstBytes_[s[0]] & ~seen & (left > 1 ? secondBytes_[s[1]] | oneByte_ : oneByte_);
  }
  // Matches at Subject[At] among Maybe (its Candidates); marks them in Seen.
  void FindAt(std::string_view subject, size_t at, uint64_t maybe, uint64_t& seen,
              unsigned subjects, std::vector<TPrefilterCandidate>& out) const;

  static constexpr size_t kMaxPairs = 16;

  uint64_t all_ = 0;  // one bit per literal
  // Per byte value, the literals it may be the first (second) byte of; and the one-byte literals.
  // (The byte scan first asks the small table whether any literal may begin with it.)
  std::array<uint8_t, 256> begins_{};
  std::array<uint64_t, 256> firstBytes_{};
  std::array<uint64_t, 256> secondBytes_{};
  uint64_t oneByte_ = 0;
  std::vector<Literal> literals_;
  std::string text_;  // every literal, case folded, side by side
  std::string any_;   // and where each has "."
  // The distinct first pairs, each byte with bit 5 cleared (so a letter is its capital): per
  // value of a byte's low and high four bits, the bits of the pairs whose first (second) byte
  // has it. None (pairScan_ false) when some literal begins with "." or is one byte long, there
  // are too many pairs, or the processor lacks SSSE3.
  alignas(16) std::array<uint8_t, 16> firstLow_{};
  alignas(16) std::array<uint8_t, 16> firstHigh_{};
  alignas(16) std::array<uint8_t, 16> secondLow_{};
  alignas(16) std::array<uint8_t, 16> secondHigh_{};
  bool pairScan_ = false;
};

}  // namespace ivl
