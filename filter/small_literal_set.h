// A few short expressions made only of bytes and "." (the default rules are fourteen such, like
// "CMD.EXE" and "';DROP"), found in one pass over a subject, ASCII letters matching either case
// and "." any byte, each reported once: what vectorscan finds for them compiled with
// HS_FLAG_CASELESS, HS_FLAG_DOTALL and HS_FLAG_SINGLEMATCH. For so few, the set-up of a
// vectorscan scan (its scratch cleared, its program walked: some thirty cache lines on every
// request) costs more than the search itself. This set reads a table of byte values and a bitmap
// of first byte pairs, and the expressions only at the rare places those let through. When every
// literal begins with two known bytes and they form few pairs, as in the default rules, the pairs
// are instead compared sixteen places at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter/prefilter_literal.h"

namespace ivl {

class TSmallLiteralSet {
 public:
  static constexpr size_t kMaxLiterals = 64;

  // At most kMaxLiterals, none empty.
  explicit TSmallLiteralSet(const std::vector<TPrefilterLiteral>& literals);

  // Appends (id << 3) | Bit once for every literal that occurs in Subject.
  void Scan(std::string_view subject, uint64_t bit, std::vector<uint64_t>& out) const;

 private:
  struct Literal {
    uint32_t offset;  // into text_ and any_
    uint32_t length;
    unsigned id;
    uint16_t head;      // the first two bytes, case folded, where they are not "."
    uint16_t headMask;  // which bits of Head count
  };

  // Fills the first pairs when the literals allow the pair scan.
  void ChoosePairs(const std::vector<TPrefilterLiteral>& literals);
  // The scan through the byte table and the pair bitmap, one place at a time.
  void ScanBytes(std::string_view subject, uint64_t bit, std::vector<uint64_t>& out) const;
  // The scan through the first pairs, sixteen places at a time (only when pairCount_ != 0).
  void ScanPairs(std::string_view subject, uint64_t bit, std::vector<uint64_t>& out) const;
  // One bit per place P[0..16) where a first pair may begin; reads P[0..17).
  uint32_t PairPlaces(const char* p) const;

  // Matches at Subject[At] that are not in Seen yet; marks them there.
  void FindAt(std::string_view subject, size_t at, uint64_t& seen, uint64_t bit,
              std::vector<uint64_t>& out) const;

  static constexpr uint8_t kBegins = 1;  // the byte may begin a literal
  static constexpr uint8_t kWhole = 2;   // the byte may be a whole literal
  static constexpr size_t kMaxPairs = 16;
  using Lanes = std::array<uint8_t, 16>;  // one byte repeated, for a vector compare

  std::array<uint8_t, 256> bytes_{};  // per byte value: kBegins and kWhole
  std::array<uint64_t, 8> pairs_{};   // a literal's first two bytes, case folded and hashed
  uint64_t all_ = 0;                  // one bit per literal
  std::vector<Literal> literals_;
  std::string text_;  // every literal, case folded, side by side
  std::string any_;   // and where each has "."
  // The distinct first pairs, each byte with bit 5 cleared (so a letter is its capital), or none
  // (pairCount_ 0) when some literal begins with "." or is one byte long, or there are too many.
  alignas(16) std::array<Lanes, kMaxPairs> firsts_{};
  alignas(16) std::array<Lanes, kMaxPairs> seconds_{};
  size_t pairCount_ = 0;
};

}  // namespace ivl
