// Many expressions made only of bytes and "." (a long list of plain keywords), found in one pass
// over a subject, ASCII letters matching either case and "." any byte, each reported once: what
// Hyperscan finds for them compiled with HS_FLAG_CASELESS, HS_FLAG_DOTALL and
// HS_FLAG_SINGLEMATCH. Hyperscan takes about 25 us a literal to compile (half a second for
// 20,000 on one processor); this set is built in milliseconds. Each literal is filed under eight
// of its fixed bytes in a row (a window), the window whose bucket holds the fewest literals so
// far, so that literals with a common beginning or end do not crowd one bucket. A scan hashes the
// eight bytes at every place of a subject, tests two bits of a bitmap, and compares literals only
// where both are set. Shorter literals are left to Hyperscan: eight bytes are one word, and one
// length of window is one hash a place.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter/prefilter/prefilter_engine.h"
#include "filter/prefilter/prefilter_literal.h"

namespace ivl {

class TLiteralHashSet final : public TPrefilterEngine {
 public:
  static constexpr size_t kWindow = 8;
  // No more literals to a bucket: a subject full of their window would compare them all at every
  // place.
  static constexpr size_t kMaxBucket = 8;

  // Whether Literal has kWindow fixed bytes (not ".") in a row, which filing it needs.
  static bool Takes(const TPrefilterLiteral& literal);

  // Every literal must be taken (see Takes). One whose every window's bucket is full is left out.
  explicit TLiteralHashSet(const std::vector<TPrefilterLiteral>& literals);

  // Where in the list given the literals left out stand.
  const std::vector<size_t>& LeftOut() const { return leftOut_; }
  size_t size() const { return entries_.size(); }

  // Reports every literal that occurs in Subject as the rule of its id, once unless more than
  // kRecent others were found in between: a subject full of literals stays one linear pass, and
  // the caller takes each rule once anyway.
  static constexpr size_t kRecent = 16;
  void Scan(std::string_view subject, unsigned subjects,
            std::vector<TPrefilterCandidate>& out) const override;

 private:
  struct Entry {
    uint64_t key;     // the window's bytes as Scan reads them (case bits cleared)
    uint32_t offset;  // of the literal in text_ and any_
    uint32_t length;
    uint32_t window;  // where the window starts in the literal
    uint32_t id;
  };

  // The two bits of the bitmap a window's hash sets.
  std::array<uint64_t, 2> BitmapIndexes(uint64_t hash) const;
  bool MayHold(uint64_t hash) const;
  bool MatchesAt(const Entry& entry, std::string_view subject, size_t start) const;
  // The literals whose window is Key, at Subject[At]; FirstFound is where this scan's began.
  void FindAt(std::string_view subject, size_t at, uint64_t key, uint64_t hash, unsigned subjects,
              size_t firstFound, std::vector<TPrefilterCandidate>& out) const;

  std::vector<uint64_t> bitmap_;
  unsigned bitmapBits_ = 0;
  unsigned bucketShift_ = 0;  // a hash's bucket is hash >> bucketShift_
  std::vector<uint32_t>
      bucketStart_;  // bucket b holds entries_[bucketStart_[b], bucketStart_[b + 1])
  std::vector<Entry> entries_;
  std::string text_;  // every literal, ASCII upper case, side by side
  std::string any_;   // and where each has "."
  std::vector<size_t> leftOut_;
};

}  // namespace ivl
