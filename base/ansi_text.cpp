#include "base/ansi_text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "base/byte_words.h"

namespace ivl {

namespace {

// The case tables of C.UTF-8, made once and never tied to the process's global locale.
locale_t Utf8Locale() {
  static const locale_t locale = [] {
    locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (made == static_cast<locale_t>(nullptr))
      made = ::newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    return made;
  }();
  return locale;
}

constexpr uint32_t kInvalid = 0xFFFFFFFFu;

// Decodes one code point at text[i]; returns kInvalid and length 1 for a byte that does not
// start a well-formed sequence (overlong forms, surrogates and values past U+10FFFF included).
uint32_t DecodeAt(std::string_view text, size_t i, size_t& length) {
  const auto b0 = static_cast<uint8_t>(text[i]);
  length = 1;
  if (b0 < 0x80) return b0;
  size_t need;
  uint32_t cp;
  uint32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07u, min = 0x10000;
  } else {
    return kInvalid;
  }
  if (text.size() - i <= need) return kInvalid;
  for (size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<uint8_t>(text[i + k]);
    if ((b & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
  length = need + 1;
  return cp;
}

void Encode(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool Valid(uint32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

uint32_t ToUpper(uint32_t cp) {
  if (cp < 0x80) return AsciiUpper(static_cast<unsigned char>(cp));
  const locale_t locale = Utf8Locale();
  if (locale == static_cast<locale_t>(nullptr)) return cp;
  const auto mapped = static_cast<uint32_t>(::towupper_l(static_cast<wint_t>(cp), locale));
  return Valid(mapped) ? mapped : cp;
}

uint32_t ToLower(uint32_t cp) {
  if (cp < 0x80) return AsciiLower(static_cast<unsigned char>(cp));
  const locale_t locale = Utf8Locale();
  if (locale == static_cast<locale_t>(nullptr)) return cp;
  const auto mapped = static_cast<uint32_t>(::towlower_l(static_cast<wint_t>(cp), locale));
  return Valid(mapped) ? mapped : cp;
}

// Eight ASCII bytes at once: those in [First, Last] get their case bit (0x20) flipped. Adding to a
// byte below 0x80 never carries into the next, so each byte's top bit says how it compares.
uint64_t FlipCase(uint64_t bytes, unsigned char first, unsigned char last) {
  const uint64_t atLeastFirst = bytes + kByteOnes * (0x80 - first);
  const uint64_t aboveLast = bytes + kByteOnes * (0x80 - last - 1);
  return bytes ^ ((atLeastFirst & ~aboveLast & kByteHighBits) >> 2);
}

// Text of plain ASCII, the common case (paths, names), mapped eight bytes at a time into Out;
// false as soon as a byte is not ASCII.
template <typename Map>
bool MapAsciiInto(std::string_view text, std::string& out) {
  out.resize(text.size());
  char* o = out.data();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    const uint64_t bytes = LoadWord(text.data() + i);
    if (!AllAscii(bytes)) return false;
    StoreWord(o + i, FlipCase(bytes, Map::kFirst, Map::kLast));
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c >= 0x80) return false;
    o[i] = static_cast<char>(Map{}(c));
  }
  return true;
}

template <typename Map>
void MapTextInto(std::string_view text, Map map, std::string& out) {
  if (MapAsciiInto<Map>(text, out)) return;
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // Runs of plain ASCII, the common case, go over without decoding.
    size_t run = i;
    while (run < text.size() && static_cast<uint8_t>(text[run]) < 0x80) ++run;
    if (run > i) {
      const size_t at = out.size();
      out.resize(at + (run - i));
      char* o = out.data() + at;
      for (; i < run; ++i) *o++ = static_cast<char>(map(static_cast<uint8_t>(text[i])));
      continue;
    }
    size_t length = 1;
    const uint32_t cp = DecodeAt(text, i, length);
    if (cp == kInvalid) {
      out += text[i];  // kept as it is
    } else {
      Encode(map(cp), out);
    }
    i += length;
  }
}

template <typename Map>
std::string MapText(std::string_view text, Map map) {
  std::string out;
  MapTextInto(text, map, out);
  return out;
}

// A comparison key per unit: the upper-cased code point, or the raw byte placed after every
// code point so that an invalid byte never equals a character.
uint32_t KeyAt(std::string_view text, size_t i, size_t& length) {
  const uint32_t cp = DecodeAt(text, i, length);
  if (cp == kInvalid) return 0x110000u + static_cast<uint8_t>(text[i]);
  return ToUpper(cp);
}

constexpr bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::string_view TrimLeft(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

std::string_view TrimRight(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && IsBlank(text[n - 1])) --n;
  return text.substr(0, n);
}

std::string_view Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

// As function objects, so that the mapping inlines into the loop; with the ASCII range they change.
struct UpperMap {
  static constexpr unsigned char kFirst = 'a', kLast = 'z';
  uint32_t operator()(uint32_t cp) const { return ToUpper(cp); }
};
struct LowerMap {
  static constexpr unsigned char kFirst = 'A', kLast = 'Z';
  uint32_t operator()(uint32_t cp) const { return ToLower(cp); }
};
constexpr UpperMap kUpper;
constexpr LowerMap kLower;

std::string AnsiUpperCase(std::string_view text) { return MapText(text, kUpper); }

void AnsiUpperCaseInto(std::string_view text, std::string& out) { MapTextInto(text, kUpper, out); }

std::string AnsiLowerCase(std::string_view text) { return MapText(text, kLower); }

int AnsiCompareText(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la = 1, lb = 1;
    const auto ca = static_cast<uint8_t>(a[i]);
    const auto cb = static_cast<uint8_t>(b[j]);
    // Two ASCII characters compare without decoding.
    const bool ascii = (ca | cb) < 0x80;
    const uint32_t ka = ascii ? ToUpper(ca) : KeyAt(a, i, la);
    const uint32_t kb = ascii ? ToUpper(cb) : KeyAt(b, j, lb);
    if (ka != kb) return ka < kb ? -1 : 1;
    i += la;
    j += lb;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool AnsiSameText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b) == 0; }

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(static_cast<unsigned char>(a[i])) !=
        AsciiUpper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace ivl
