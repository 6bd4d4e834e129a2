#include "filter/utf8_subject.h"

#include <cstdint>
#include <cstring>

namespace ivl {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// At Text[I], a lead byte that is not ASCII: the length of the well-formed sequence there, or 0
// with Subpart set to the bytes of the invalid sequence (at least one).
size_t Sequence(std::string_view text, size_t i, size_t& subpart) noexcept {
  const auto b = static_cast<unsigned char>(text[i]);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;   // overlong below
    if (b == 0xED) high = 0x9F;  // surrogates above
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;   // overlong below
    if (b == 0xF4) high = 0x8F;  // past U+10FFFF above
  } else {
    subpart = 1;  // a continuation byte, C0, C1 or F5-FF: never a lead
    return 0;
  }
  size_t k = 1;
  for (; k < length && i + k < text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) break;
  }
  if (k == length) return length;
  subpart = k;
  return 0;
}

// Where the next byte that is not ASCII lies, from I.
size_t SkipAscii(std::string_view text, size_t i) noexcept {
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool ValidUtf8(std::string_view text) noexcept {
  size_t i = SkipAscii(text, 0);
  while (i < text.size()) {
    size_t subpart = 0;
    const size_t length = Sequence(text, i, subpart);
    if (length == 0) return false;
    i = SkipAscii(text, i + length);
  }
  return true;
}

void SubstituteInvalidUtf8(std::string_view text, std::string& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    const size_t plain = SkipAscii(text, i);
    out.append(text.substr(i, plain - i));
    i = plain;
    if (i == text.size()) break;
    size_t subpart = 0;
    if (const size_t length = Sequence(text, i, subpart)) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      i += subpart;
    }
  }
}

void TPatternSubject::Check() {
  if (ValidUtf8(bytes_)) {
    state_ = State::Valid;
    return;
  }
  SubstituteInvalidUtf8(bytes_, substituted_);
  state_ = State::Substituted;
}

}  // namespace ivl
