// Many expressions made only of bytes and "." (a long list of plain keywords), found in one pass
// over a subject, ASCII letters matching either case and "." any byte, each reported once: what
// vectorscan finds for them compiled with HS_FLAG_CASELESS, HS_FLAG_DOTALL and
// HS_FLAG_SINGLEMATCH. Vectorscan takes about 25 us a literal to compile (half a second for
// 20,000 on one processor); this set is built in milliseconds. Each literal is filed under a
// window of eight of its fixed bytes (four where it has no eight in a row), the window whose
// bucket holds the fewest literals so far, so that literals with a common beginning or end do not crowd one bucket. A scan hashes
// the window at every place of the subject, tests two bits of a bitmap, and compares literals
// only where both are set.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter/prefilter_literal.h"

namespace ivl {

class TLiteralHashSet {
 public:
  static constexpr size_t kWindow = 8;

  // Whether Literal has kWindow fixed bytes (not ".") in a row, which filing it needs.
  static bool Takes(const TPrefilterLiteral& literal);

  // Every literal must be taken (see Takes).
  explicit TLiteralHashSet(const std::vector<TPrefilterLiteral>& literals);

  // Appends (id << 3) | Bit once for every literal that occurs in Subject.
  void Scan(std::string_view subject, uint64_t bit, std::vector<uint64_t>& out) const;

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint64_t key;      // the window's bytes as Scan reads them (case bits cleared)
    uint32_t offset;   // of the literal in text_ and any_
    uint32_t length;
    uint32_t window;   // where the window starts in the literal
    uint32_t id;
  };

  // The two bits of the bitmap a window's hash sets.
  std::array<uint64_t, 2> BitmapIndexes(uint64_t hash) const;
  bool MayHold(uint64_t hash) const;
  bool MatchesAt(const Entry& entry, std::string_view subject, size_t start) const;
  // The literals whose window is Key, at Subject[At].
  void FindAt(std::string_view subject, size_t at, uint64_t key, uint64_t hash, uint64_t bit, size_t firstFound,
              std::vector<uint64_t>& out) const;

  std::vector<uint64_t> bitmap_;
  unsigned bitmapBits_ = 0;
  unsigned bucketShift_ = 0;           // a hash's bucket is hash >> bucketShift_
  std::vector<uint32_t> bucketStart_;  // bucket b holds entries_[bucketStart_[b], bucketStart_[b + 1])
  std::vector<Entry> entries_;
  std::string text_;  // every literal, ASCII upper case, side by side
  std::string any_;   // and where each has "."
};

}  // namespace ivl
