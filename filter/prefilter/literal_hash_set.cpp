#include "filter/prefilter/literal_hash_set.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

#include "base/ansi_text.h"
#include "base/byte_words.h"

namespace ivl {

namespace {

static_assert(std::endian::native == std::endian::little,
              "a window's first byte is a word's lowest");

// Bit 0x20 cleared in every byte: a letter's two cases read the same. Other bytes that differ only
// there read the same too, which costs a comparison, never a match.
constexpr uint64_t kFoldMask = ~(kByteOnes * 0x20);

static_assert(TLiteralHashSet::kWindow == sizeof(uint64_t), "a window is one word");

// The most fixed bytes (not ".") Literal has in a row.
size_t LongestFixedRun(const TPrefilterLiteral& literal) {
  size_t longest = 0, run = 0;
  for (const char any : literal.any) {
    run = any != 0 ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return longest;
}

// The bucket and bitmap bits are taken from the top, where a multiplication mixes best.
constexpr uint64_t Hash(uint64_t key) { return key * 0x9E3779B97F4A7C15ULL; }

}  // namespace

bool TLiteralHashSet::Takes(const TPrefilterLiteral& literal) {
  return literal.any.size() == literal.bytes.size() && LongestFixedRun(literal) >= kWindow;
}

// Two bits of the bitmap per window: with sixteen to thirty-two bits per literal, one place of
// clean text in seventy or fewer gets as far as a bucket.
std::array<uint64_t, 2> TLiteralHashSet::BitmapIndexes(uint64_t hash) const {
  return {hash >> (64 - bitmapBits_),
          (hash >> (64 - 2 * bitmapBits_)) & ((uint64_t{1} << bitmapBits_) - 1)};
}

bool TLiteralHashSet::MayHold(uint64_t hash) const {
  const auto [first, second] = BitmapIndexes(hash);
  if (((bitmap_[first >> 6] >> (first & 63)) & 1) == 0) [[likely]]
    return false;
  return ((bitmap_[second >> 6] >> (second & 63)) & 1) != 0;
}

TLiteralHashSet::TLiteralHashSet(const std::vector<TPrefilterLiteral>& literals) {
  if (literals.size() > (size_t{1} << 27))  // two bitmap indexes must fit a hash
    throw std::invalid_argument("literal hash set: too many literals");
  unsigned bucketBits = 4;
  while ((size_t{1} << bucketBits) < literals.size()) ++bucketBits;
  bitmapBits_ = bucketBits + 4;
  bucketShift_ = 64 - bucketBits;
  bitmap_.assign((size_t{1} << bitmapBits_) / 64, 0);
  std::vector<uint32_t> counts(size_t{1} << bucketBits, 0);
  std::vector<uint32_t> buckets;  // per literal
  buckets.reserve(literals.size());
  entries_.reserve(literals.size());
  size_t textSize = 0;
  for (const TPrefilterLiteral& literal : literals) textSize += literal.bytes.size();
  text_.reserve(textSize);
  any_.reserve(textSize);
  std::string folded;
  for (size_t i = 0; i < literals.size(); ++i) {
    const TPrefilterLiteral& literal = literals[i];
    if (!Takes(literal))
      throw std::invalid_argument("literal hash set: a literal without a window");
    folded.clear();
    for (const char c : literal.bytes)
      folded += static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));
    // Of the windows of fixed bytes, the one whose bucket holds the fewest so far.
    Entry entry{0, static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(literal.bytes.size()),
                0, literal.id};
    uint32_t bucket = 0, fewest = std::numeric_limits<uint32_t>::max();
    size_t anyInWindow = 0;  // "." among the window's bytes
    for (size_t k = 0; k < kWindow; ++k) anyInWindow += literal.any[k] != 0;
    for (size_t start = 0; start + kWindow <= literal.bytes.size() && fewest > 0; ++start) {
      if (start > 0) {
        anyInWindow -= literal.any[start - 1] != 0;
        anyInWindow += literal.any[start + kWindow - 1] != 0;
      }
      if (anyInWindow != 0) continue;
      const uint64_t key = LoadWord(folded.data() + start) & kFoldMask;
      const auto b = static_cast<uint32_t>(Hash(key) >> bucketShift_);
      if (counts[b] < fewest) {
        fewest = counts[b];
        bucket = b;
        entry.key = key;
        entry.window = static_cast<uint32_t>(start);
      }
    }
    if (fewest >= kMaxBucket) {
      leftOut_.push_back(i);
      continue;
    }
    ++counts[bucket];
    for (const uint64_t index : BitmapIndexes(Hash(entry.key)))
      bitmap_[index >> 6] |= uint64_t{1} << (index & 63);
    buckets.push_back(bucket);
    entries_.push_back(entry);
    text_ += folded;
    for (const char a : literal.any) any_ += a != 0 ? '\1' : '\0';
  }
  // The entries bucket by bucket, each bucket in list order.
  bucketStart_.assign(counts.size() + 1, 0);
  for (size_t b = 0; b < counts.size(); ++b) bucketStart_[b + 1] = bucketStart_[b] + counts[b];
  std::vector<Entry> inList = std::move(entries_);
  entries_.resize(inList.size());
  std::vector<uint32_t> next(bucketStart_.begin(), bucketStart_.end() - 1);
  for (size_t i = 0; i < inList.size(); ++i) entries_[next[buckets[i]]++] = inList[i];
}

bool TLiteralHashSet::MatchesAt(const Entry& entry, std::string_view subject, size_t start) const {
  const char* text = text_.data() + entry.offset;
  const char* any = any_.data() + entry.offset;
  for (size_t k = 0; k < entry.length; ++k) {
    if (any[k] == 0 && AsciiUpper(static_cast<unsigned char>(subject[start + k])) !=
                           static_cast<unsigned char>(text[k]))
      return false;
  }
  return true;
}

void TLiteralHashSet::FindAt(std::string_view subject, size_t at, uint64_t key, uint64_t hash,
                             unsigned subjects, size_t firstFound,
                             std::vector<TPrefilterCandidate>& out) const {
  const size_t bucket = hash >> bucketShift_;
  for (uint32_t e = bucketStart_[bucket]; e < bucketStart_[bucket + 1]; ++e) {
    const Entry& entry = entries_[e];
    if (entry.key != key || entry.window > at ||
        subject.size() - (at - entry.window) < entry.length ||
        !MatchesAt(entry, subject, at - entry.window)) {
      continue;
    }
    const TPrefilterCandidate found(entry.id, subjects);
    const size_t recent = std::max(firstFound, out.size() - std::min(out.size(), kRecent));
    if (std::find(out.begin() + static_cast<ptrdiff_t>(recent), out.end(), found) == out.end())
      out.push_back(found);
  }
}

void TLiteralHashSet::Scan(std::string_view subject, unsigned subjects,
                           std::vector<TPrefilterCandidate>& out) const {
  if (entries_.empty() || subject.size() < kWindow) return;
  const size_t firstFound = out.size();
  const size_t last = subject.size() - kWindow;
  for (size_t i = 0; i <= last; ++i) {
    const uint64_t key = LoadWord(subject.data() + i) & kFoldMask;
    const uint64_t hash = Hash(key);
    if (MayHold(hash)) [[unlikely]]
      FindAt(subject, i, key, hash, subjects, firstFound, out);
  }
}

}  // namespace ivl
