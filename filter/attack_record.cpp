#include "filter/attack_record.h"

#include <array>
#include <utility>

#include "filter/non_printable.h"

namespace ivl {

std::string_view FilterCodeOf(const TFilterTexts& texts, std::string_view typeText) {
  static constexpr std::array<std::pair<TextId, std::string_view>, 9> kCodes = {{
      {LID_IVL_FILTER_TYPE_STR_BO, "C01"},
      {LID_IVL_FILTER_TYPE_STR_DIR, "C02"},
      {LID_IVL_FILTER_TYPE_STR_EXPLOIT, "C03"},
      {LID_IVL_FILTER_TYPE_STR_KW, "C04"},
      {LID_IVL_FILTER_TYPE_STR_METHOD, "C05"},
      {LID_IVL_FILTER_TYPE_STR_SC, "C06"},
      {LID_IVL_FILTER_TYPE_STR_SQL, "C07"},
      {LID_IVL_FILTER_TYPE_STR_DIRECTORY_TRANSVERSAL, "C09"},
      {LID_IVL_FILTER_TYPE_STR_ENCODING_ABUSE, "C10"},
  }};
  for (const auto& [id, code] : kCodes) {
    if (texts[id] == typeText) return code;
  }
  return "C00";
}

TextId TypeTextOf(TAttackKind kind) {
  switch (kind) {
    case TAttackKind::Method: return LID_IVL_FILTER_TYPE_STR_METHOD;
    case TAttackKind::Keyword: return LID_IVL_FILTER_TYPE_STR_KW;
    case TAttackKind::SqlInjection: return LID_IVL_FILTER_TYPE_STR_SQL;
    case TAttackKind::LockFolder: return LID_IVL_FILTER_TYPE_STR_DIR;
  }
  return LID_IVL_FILTER_TYPE_STR_KW;
}

std::array<std::string_view, kAttackKindCount> AttackCodes(const TFilterTexts& texts) {
  std::array<std::string_view, kAttackKindCount> codes;
  for (size_t i = 0; i < kAttackKindCount; ++i) {
    codes[i] = FilterCodeOf(texts, texts[TypeTextOf(static_cast<TAttackKind>(i))]);
  }
  return codes;
}

namespace {

std::string FoundDetail(const TFilterTexts& texts, const TFinding& f) {
  const bool sql = f.kind == TAttackKind::SqlInjection;
  switch (f.where) {
    case TFoundIn::Method: return QuotedDetail(texts[LID_ForbitMethod], f.subject);
    case TFoundIn::Path:
      return QuotedDetail(texts[sql ? LID_SQLInjectionInDomainName : LID_KeyWordInDomainName],
                          f.subject);
    case TFoundIn::Query:
      return QuotedDetail(texts[sql ? LID_SQLInjectionInQueryString : LID_KeyWordInQueryString],
                          f.subject);
    case TFoundIn::Headers:
      return QuotedDetail(texts[sql ? LID_SQLInjectionInHeader : LID_KeyWordInHeader], f.subject) +
             ' ';
    case TFoundIn::PhysicalPath: return QuotedDetail(texts[LID_PathLock], f.subject);
  }
  return {};
}

}  // namespace

std::string DetailOf(const TFilterTexts& texts, const TFinding& f) {
  if (!f.unevaluated) return FoundDetail(texts, f);
  // First, so that a long subject's cut cannot take it away.
  return QuotedDetail(texts[LID_PatternNotEvaluated], f.pattern) + "; " + FoundDetail(texts, f);
}

namespace {

// The separator's middle. No field may hold it, or a reader would split the line into more than
// seven fields; with it gone no field can hold the separator, not even together with the blank
// of a neighbouring separator.
constexpr std::string_view kSeparatorCore = "|<D>|";
constexpr std::string_view kSeparatorCoreReplacement = "|(D)|";
static_assert(kSeparatorCore.size() == kSeparatorCoreReplacement.size());

// Appends Field and defuses every separator core in it, same length (so the detail's cut stays
// where it was).
void AppendField(std::string& record, std::string_view field) {
  const size_t start = record.size();
  record += field;
  for (size_t at = record.find(kSeparatorCore, start); at != std::string::npos;
       at = record.find(kSeparatorCore, at + kSeparatorCore.size())) {
    record.replace(at, kSeparatorCore.size(), kSeparatorCoreReplacement);
  }
}

}  // namespace

std::string BuildAttackRecord(const AttackRecordFields& f) {
  const std::string_view detail = f.detail.substr(0, kMaxDetailLength);
  std::string record;
  record.reserve(f.serverName.size() + f.serverPort.size() + f.time.size() + f.client.size() +
                 f.typeText.size() + detail.size() + f.code.size() + 6 * kRecordSeparator.size() +
                 2);
  const std::string_view parts[] = {f.serverName, f.serverPort, f.time, f.client,
                                    f.typeText,   detail,       f.code};
  for (size_t i = 0; i < std::size(parts); ++i) {
    if (i != 0) record += kRecordSeparator;
    AppendField(record, parts[i]);
  }
  // Blanks put in here cannot make a new core: it holds no blank.
  ReplaceNonPrintable(record, ' ', true, false);
  return record;
}

std::string QuotedDetail(std::string_view prefix, std::string_view value) {
  std::string detail;
  detail.reserve(prefix.size() + value.size() + 3);
  detail += prefix;
  detail += " \"";
  detail += value;
  detail += '"';
  return detail;
}

}  // namespace ivl
