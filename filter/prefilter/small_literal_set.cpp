#include "filter/prefilter/small_literal_set.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "base/ansi_text.h"

namespace ivl {

namespace {

// Flag on the byte in either case; on every byte when it stands for any.
template <typename Flags>
void MarkByte(std::array<Flags, 256>& bytes, unsigned char c, bool any, Flags flag) {
  if (any) {
    for (Flags& b : bytes) b |= flag;
    return;
  }
  bytes[AsciiUpper(c)] |= flag;
  bytes[AsciiLower(c)] |= flag;
}

}  // namespace

TSmallLiteralSet::TSmallLiteralSet(const std::vector<TPrefilterLiteral>& literals) {
  if (literals.size() > kMaxLiterals)
    throw std::invalid_argument("small literal set: too many literals");
  for (size_t i = 0; i < literals.size(); ++i) {
    const TPrefilterLiteral& literal = literals[i];
    if (literal.bytes.empty() || literal.any.size() != literal.bytes.size()) {
      throw std::invalid_argument("small literal set: an empty or malformed literal");
    }
    const uint64_t self = uint64_t{1} << i;
    const auto first = static_cast<unsigned char>(literal.bytes[0]);
    MarkByte(begins_, first, literal.any[0] != 0, uint8_t{1});
    MarkByte(firstBytes_, first, literal.any[0] != 0, self);
    if (literal.bytes.size() == 1) {
      oneByte_ |= self;
    } else {
      MarkByte(secondBytes_, static_cast<unsigned char>(literal.bytes[1]), literal.any[1] != 0,
               self);
    }
    const Literal entry{static_cast<uint32_t>(text_.size()),
                        static_cast<uint32_t>(literal.bytes.size()), literal.id};
    literals_.push_back(entry);
    for (const char c : literal.bytes)
      text_ += static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));
    for (const char a : literal.any) any_ += a != 0 ? '\1' : '\0';
    all_ |= self;
  }
  ChoosePairs(literals);
}

void TSmallLiteralSet::ChoosePairs(const std::vector<TPrefilterLiteral>& literals) {
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("ssse3")) return;
  std::vector<std::pair<uint8_t, uint8_t>> pairs;
  for (const TPrefilterLiteral& literal : literals) {
    if (literal.bytes.size() < 2 || literal.any[0] != 0 || literal.any[1] != 0) return;
    // Bit 5 cleared on both sides: a letter in either case meets its capital. Two other bytes
    // that differ only in bit 5 meet too; FindAt turns such a place down.
    pairs.emplace_back(static_cast<uint8_t>(literal.bytes[0]) & 0xDF,
                       static_cast<uint8_t>(literal.bytes[1]) & 0xDF);
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  if (pairs.empty() || pairs.size() > kMaxPairs) return;
  // Each pair gets a bit (two share one beyond eight), set in the tables at its bytes' halves.
  for (size_t k = 0; k < pairs.size(); ++k) {
    const auto bucket = static_cast<uint8_t>(1u << (k % 8));
    const auto [first, second] = pairs[k];
    firstLow_[first & 15] |= bucket;
    firstHigh_[first >> 4] |= bucket;
    secondLow_[second & 15] |= bucket;
    secondHigh_[second >> 4] |= bucket;
  }
  pairScan_ = true;
#else
  (void)literals;
#endif
}

void TSmallLiteralSet::Scan(std::string_view subject, unsigned subjects,
                            std::vector<TPrefilterCandidate>& out) const {
  if (pairScan_) return ScanPairs(subject, subjects, out);
  ScanBytes(subject, subjects, out);
}

void TSmallLiteralSet::ScanBytes(std::string_view subject, unsigned subjects,
                                 std::vector<TPrefilterCandidate>& out) const {
  uint64_t seen = 0;
  const size_t n = subject.size();
  const auto* s = reinterpret_cast<const unsigned char*>(subject.data());
  for (size_t i = 0; i < n; ++i) {
    if (begins_[s[i]] == 0) [[likely]]
      continue;
    const uint64_t maybe = Candidates(s + i, n - i, seen);
    if (maybe == 0) continue;
    FindAt(subject, i, maybe, seen, subjects, out);
    if (seen == all_) return;
  }
}

#if defined(__x86_64__)
namespace {

// The bits of the pairs whose byte (first or second) may be each byte of Bytes: what the table of
// its low half and the table of its high half both hold.
[[gnu::target("ssse3")]] inline __m128i PairBits(__m128i bytes, const uint8_t* low,
                                                 const uint8_t* high) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i folded = _mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xDF)));
  const __m128i lows = _mm_and_si128(folded, nibble);
  const __m128i highs = _mm_and_si128(_mm_srli_epi16(folded, 4), nibble);
  return _mm_and_si128(
      _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(low)), lows),
      _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(high)), highs));
}

}  // namespace

[[gnu::target("ssse3")]] uint32_t TSmallLiteralSet::PairPlaces(const char* p) const {
  const __m128i first = PairBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                 firstLow_.data(), firstHigh_.data());
  const __m128i second = PairBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)),
                                  secondLow_.data(), secondHigh_.data());
  const __m128i none = _mm_cmpeq_epi8(_mm_and_si128(first, second), _mm_setzero_si128());
  return ~static_cast<uint32_t>(_mm_movemask_epi8(none)) & 0xFFFF;
}
#else
uint32_t TSmallLiteralSet::PairPlaces(const char*) const { return 0; }
#endif

void TSmallLiteralSet::ScanPairs(std::string_view subject, unsigned subjects,
                                 std::vector<TPrefilterCandidate>& out) const {
  const size_t n = subject.size();
  if (n < 2) return;  // every literal here is two bytes or longer
  const char* s = subject.data();
  const auto* bytes = reinterpret_cast<const unsigned char*>(s);
  uint64_t seen = 0;
  // Visits the places of Places from At on, in order; false once every literal is found.
  auto visit = [&](uint32_t places, size_t at) {
    for (; places != 0; places &= places - 1) {
      const size_t place = at + static_cast<size_t>(std::countr_zero(places));
      FindAt(subject, place, Candidates(bytes + place, n - place, seen), seen, subjects, out);
      if (seen == all_) return false;
    }
    return true;
  };
  if (n < 17) {
    // Too short for one block: a copy with spare bytes after it, and only places that have a next
    // byte.
    char block[32] = {};
    std::copy(s, s + n, block);
    visit(PairPlaces(block) & ((uint32_t{1} << (n - 1)) - 1), 0);
    return;
  }
  size_t at = 0;
  for (; at + 17 <= n; at += 16) {
    if (!visit(PairPlaces(s + at), at)) return;
  }
  // The places left (a pair needs a byte after it): the last block again, without what is done.
  if (at + 1 < n) {
    const size_t last = n - 17;
    visit(PairPlaces(s + last) >> (at - last), at);
  }
}

void TSmallLiteralSet::FindAt(std::string_view subject, size_t at, uint64_t maybe, uint64_t& seen,
                              unsigned subjects, std::vector<TPrefilterCandidate>& out) const {
  // Maybe holds the literals the first two bytes here may begin (Candidates), so only the rest
  // of each is compared.
  const size_t left = subject.size() - at;
  const auto* s = reinterpret_cast<const unsigned char*>(subject.data()) + at;
  for (; maybe != 0; maybe &= maybe - 1) {
    const auto i = static_cast<unsigned>(std::countr_zero(maybe));
    const Literal& literal = literals_[i];
    if (literal.length > left) continue;
    const char* text = text_.data() + literal.offset;
    const char* any = any_.data() + literal.offset;
    size_t k = std::min<size_t>(2, literal.length);
    while (k < literal.length &&
           (any[k] != 0 || AsciiUpper(s[k]) == static_cast<unsigned char>(text[k]))) {
      ++k;
    }
    if (k < literal.length) continue;
    seen |= uint64_t{1} << i;
    out.emplace_back(literal.id, subjects);
  }
}

}  // namespace ivl
