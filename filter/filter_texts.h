// The filter's 40 message texts (section "CV_VORNEX" of the language file), loaded once at
// start-up and read without locking afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace ivl {

enum TextId : size_t {
  LID_PathLock,
  LID_ForbitMethod,
  LID_BufferOverflowAtDomainName,
  LID_BufferOverflowAtQueryString,
  LID_BufferOverflowAtHeaderAccept,
  LID_BufferOverflowAtHeaderReferer,
  LID_BufferOverflowAtHeaderAcceptLanguage,
  LID_BufferOverflowAtHeaderAcceptEncoding,
  LID_BufferOverflowAtHeaderUserAgent,
  LID_BufferOverflowAtHeaderHost,
  LID_BufferOverflowAtHeaderConnection,
  LID_BufferOverflowAtHeaderCookie,
  LID_BufferOverflowAtHeaderIfModifiedSince,
  LID_BufferOverflowAtHeaderIfNoneMatch,
  LID_HeaderTooLong,
  LID_EncodeInDomainName,
  LID_EncodeInQueryString,
  LID_EncodeInHeader,
  LID_DirTransversalInDomainName,
  LID_DirTransversalInQueryString,
  LID_DirTransversalInHeader,
  LID_KeyWordInDomainName,
  LID_KeyWordInQueryString,
  LID_KeyWordInHeader,
  LID_HighBitInDomainName,
  LID_HighBitInQueryString,
  LID_HighBitInHeader,
  LID_SQLInjectionInDomainName,
  LID_SQLInjectionInQueryString,
  LID_SQLInjectionInHeader,
  LID_IVL_FILTER_TYPE_STR_BO,
  LID_IVL_FILTER_TYPE_STR_DIR,
  LID_IVL_FILTER_TYPE_STR_EXPLOIT,
  LID_IVL_FILTER_TYPE_STR_DIRECTORY_TRANSVERSAL,
  LID_IVL_FILTER_TYPE_STR_ENCODING_ABUSE,
  LID_IVL_FILTER_TYPE_STR_KW,
  LID_IVL_FILTER_TYPE_STR_METHOD,
  LID_IVL_FILTER_TYPE_STR_SC,
  LID_IVL_FILTER_TYPE_STR_SQL,
  LID_PatternNotEvaluated,  // detail prefix: PCRE2 could not finish a pattern (counted as a match)
  kTextCount
};

// The element names, in table order.
extern const std::array<std::string_view, kTextCount> kTextKeys;

struct TFilterTexts {
  std::array<std::string, kTextCount> text;

  const std::string& operator[](TextId id) const { return text[id]; }
  std::string& operator[](TextId id) { return text[id]; }
};

}  // namespace ivl
