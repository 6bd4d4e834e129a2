/*
 * Builds three tables from up to 64 literals: a per-byte flag table, a 512-bit bitmap of hashed
 * first pairs, and, in SSE2 builds where every literal starts with two known bytes, up to sixteen
 * first pairs held in vector lanes. Scan uses the vector pair scan when ChoosePairs kept pairs,
 * and the byte-at-a-time scan otherwise. Either scan only picks candidate places. At each such
 * place, FindAt checks every literal not yet seen, so a false candidate costs time but never a
 * wrong result. A scan stops once seen equals all_.
 */
#include "filter/small_literal_set.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ansi_text.h"

namespace ivl {

namespace {

// Turns two folded bytes into a 9-bit index into pairs_, which holds 512 bits in eight words. For
// example, 'C', 'M' gives (67 * 31 + 77) & 511 = 106. Pairs that collide only let more places
// through.
constexpr unsigned PairHash(unsigned char folded0, unsigned char folded1) {
  return (folded0 * 31u + folded1) & 511u;
}

template <size_t N>
void SetBit(std::array<uint64_t, N>& bits, unsigned i) {
  bits[i >> 6] |= uint64_t{1} << (i & 63);
}
template <size_t N>
bool HasBit(const std::array<uint64_t, N>& bits, unsigned i) {
  return ((bits[i >> 6] >> (i & 63)) & 1) != 0;
}

// Flag on the byte in either case; on every byte when it stands for any.
void MarkByte(std::array<uint8_t, 256>& bytes, unsigned char c, bool any, uint8_t flag) {
  // A literal that begins with "." can begin at any byte, so every entry gets the flag.
  if (any) {
    for (uint8_t& b : bytes) b |= flag;
    return;
  }
  // Both cases are flagged, so the scan can look up the subject byte without folding it.
  bytes[AsciiUpper(c)] |= flag;
  bytes[AsciiLower(c)] |= flag;
}

}  // namespace

TSmallLiteralSet::TSmallLiteralSet(const std::vector<TPrefilterLiteral>& literals) {
  // The limit is 64 because seen and all_ keep one bit per literal in a uint64_t.
  if (literals.size() > kMaxLiterals)
    throw std::invalid_argument("small literal set: too many literals");
  for (size_t i = 0; i < literals.size(); ++i) {
    const TPrefilterLiteral& literal = literals[i];
    // Any needs one flag per byte, because text_ and any_ share each literal's offset.
    if (literal.bytes.empty() || literal.any.size() != literal.bytes.size()) {
      throw std::invalid_argument("small literal set: an empty or malformed literal");
    }
    const auto c0 = static_cast<unsigned char>(literal.bytes[0]);
    const bool any0 = literal.any[0] != 0;
    MarkByte(bytes_, c0, any0, kBegins);
    // A one-byte literal has no pair, so without kWhole ScanBytes would pass over it.
    if (literal.bytes.size() == 1) {
      MarkByte(bytes_, c0, any0, kWhole);
    } else if (any0 || literal.any[1] != 0) {
      pairs_.fill(~uint64_t{0});  // any pair may begin it
    } else {
      SetBit(pairs_,
             PairHash(AsciiUpper(c0), AsciiUpper(static_cast<unsigned char>(literal.bytes[1]))));
    }
    // The offset is taken before the bytes are appended, so it marks where they start.
    Literal entry{static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(literal.bytes.size()),
                  literal.id, 0, 0};
    // For ".xe" only 'X' enters head, at bits 8-15, and headMask becomes 0xFF00, so FindAt ignores
    // the first subject byte.
    for (size_t k = 0; k < 2 && k < literal.bytes.size(); ++k) {
      if (literal.any[k] != 0) continue;
      entry.head |= static_cast<uint16_t>(AsciiUpper(static_cast<unsigned char>(literal.bytes[k]))
                                          << (8 * k));
      entry.headMask |= static_cast<uint16_t>(0xFF << (8 * k));
    }
    literals_.push_back(entry);
    for (const char c : literal.bytes)
      text_ += static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));
    for (const char a : literal.any) any_ += a != 0 ? '\1' : '\0';
    all_ |= uint64_t{1} << i;
  }
  ChoosePairs(literals);
}

void TSmallLiteralSet::ChoosePairs(const std::vector<TPrefilterLiteral>& literals) {
#if defined(__SSE2__)
  std::vector<std::pair<uint8_t, uint8_t>> pairs;
  for (const TPrefilterLiteral& literal : literals) {
    // A single-byte literal, or a "." in the first two places, leaves pairCount_ at 0, so the byte
    // scan is used.
    if (literal.bytes.size() < 2 || literal.any[0] != 0 || literal.any[1] != 0) return;
    // Bit 5 cleared on both sides: a letter in either case meets its capital. Two other bytes
    // that differ only in bit 5 meet too; FindAt turns such a place down.
    pairs.emplace_back(static_cast<uint8_t>(literal.bytes[0]) & 0xDF,
                       static_cast<uint8_t>(literal.bytes[1]) & 0xDF);
  }
  std::sort(pairs.begin(), pairs.end());
  // "drop" and "DROP" fold to the same pair and take one compare.
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  if (pairs.empty() || pairs.size() > kMaxPairs) return;
  for (size_t k = 0; k < pairs.size(); ++k) {
    // Each lane array repeats one byte sixteen times, so one compare tests sixteen places.
    firsts_[k].fill(pairs[k].first);
    seconds_[k].fill(pairs[k].second);
  }
  pairCount_ = pairs.size();
#else
  (void)literals;
#endif
}

void TSmallLiteralSet::Scan(std::string_view subject, uint64_t bit,
                            std::vector<uint64_t>& out) const {
  if (pairCount_ != 0) return ScanPairs(subject, bit, out);
  ScanBytes(subject, bit, out);
}

void TSmallLiteralSet::ScanBytes(std::string_view subject, uint64_t bit,
                                 std::vector<uint64_t>& out) const {
  uint64_t seen = 0;
  const size_t n = subject.size();
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(subject[i]);
    const uint8_t kind = bytes_[c];
    if (kind == 0) [[likely]]
      continue;
    // The last byte has no next byte to pair with, so only a kWhole flag lets it through.
    const bool pair =
        i + 1 < n &&
        HasBit(pairs_,
               PairHash(AsciiUpper(c), AsciiUpper(static_cast<unsigned char>(subject[i + 1]))));
    if (!pair && (kind & kWhole) == 0) continue;
    FindAt(subject, i, seen, bit, out);
    if (seen == all_) return;
  }
}

#if defined(__SSE2__)
uint32_t TSmallLiteralSet::PairPlaces(const char* p) const {
  const __m128i fold = _mm_set1_epi8(static_cast<char>(0xDF));
  // The second load starts one byte later, so lane j holds the pair (P[j], P[j + 1]).
  const __m128i first = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), fold);
  const __m128i second =
      _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), fold);
  __m128i hit = _mm_setzero_si128();
  for (size_t k = 0; k < pairCount_; ++k) {
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(firsts_[k].data()));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(seconds_[k].data()));
    hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(first, a), _mm_cmpeq_epi8(second, b)));
  }
  // A hit lane is all ones, so bit j of the mask stands for place P + j.
  return static_cast<uint32_t>(_mm_movemask_epi8(hit));
}
#else
uint32_t TSmallLiteralSet::PairPlaces(const char*) const { return 0; }
#endif

void TSmallLiteralSet::ScanPairs(std::string_view subject, uint64_t bit,
                                 std::vector<uint64_t>& out) const {
  const size_t n = subject.size();
  if (n < 2) return;  // every literal here is two bytes or longer
  const char* s = subject.data();
  uint64_t seen = 0;
  // Visits the places of Places from At on, in order; false once every literal is found.
  auto visit = [&](uint32_t places, size_t at) {
    // Clearing the lowest set bit visits places in increasing order.
    for (; places != 0; places &= places - 1) {
      FindAt(subject, at + static_cast<size_t>(std::countr_zero(places)), seen, bit, out);
      if (seen == all_) return false;
    }
    return true;
  };
  if (n < 17) {
    // Too short for one block: a copy with room after it, and only places that have a next byte.
    char block[32] = {};
    std::copy(s, s + n, block);
    visit(PairPlaces(block) & ((uint32_t{1} << (n - 1)) - 1), 0);
    return;
  }
  size_t at = 0;
  // Each step covers places at to at + 15 and reads up to byte at + 16.
  for (; at + 17 <= n; at += 16) {
    if (!visit(PairPlaces(s + at), at)) return;
  }
  // The places left (a pair needs a byte after it): the last block again, without what is done.
  if (at + 1 < n) {
    // For n = 40, the blocks at 0 and 16 cover places 0 to 31. The last block starts at 23, and a
    // shift of 9 makes bit 0 stand for place 32. That leaves places 32 to 38, since place 39 has
    // no next byte.
    const size_t last = n - 17;
    visit(PairPlaces(s + last) >> (at - last), at);
  }
}

void TSmallLiteralSet::FindAt(std::string_view subject, size_t at, uint64_t& seen, uint64_t bit,
                              std::vector<uint64_t>& out) const {
  const size_t room = subject.size() - at;
  const uint16_t head = static_cast<uint16_t>(
      AsciiUpper(static_cast<unsigned char>(subject[at])) |
      (room > 1 ? AsciiUpper(static_cast<unsigned char>(subject[at + 1])) << 8 : 0));
  for (size_t i = 0; i < literals_.size(); ++i) {
    const Literal& literal = literals_[i];
    if (((seen >> i) & 1) != 0 || literal.length > room ||
        ((head ^ literal.head) & literal.headMask) != 0)
      continue;
    const char* text = text_.data() + literal.offset;
    const char* any = any_.data() + literal.offset;
    size_t k = 0;
    // Text_ is already folded, so only the subject byte is folded. A "." place matches any byte,
    // NUL included.
    while (k < literal.length &&
           (any[k] != 0 || AsciiUpper(static_cast<unsigned char>(subject[at + k])) ==
                               static_cast<unsigned char>(text[k]))) {
      ++k;
    }
    if (k < literal.length) continue;
    seen |= uint64_t{1} << i;
    // The id sits above the three low bits, which carry the caller's bit.
    out.push_back((static_cast<uint64_t>(literal.id) << 3) | bit);
  }
}

}  // namespace ivl
