/*
 * Tests for the attack record and its helpers: finding a code by type text, joining seven fields,
 * cutting the detail to kMaxDetailLength, keeping the separator out of every field, the quoted
 * detail form, and replacing non-printable bytes. EnglishTypes gives short, distinct type texts so
 * each code can be asserted by position. The separator cases are parameterized, and each one
 * checks both the stored detail and that the record still holds exactly six separators.
 */
#include "filter/attack_record.h"

#include <ostream>

#include <gtest/gtest.h>

#include "filter/non_printable.h"
#include "tests/support/case_name.h"

namespace ivl {
namespace {

TFilterTexts EnglishTypes() {
  TFilterTexts t;
  t[LID_IVL_FILTER_TYPE_STR_BO] = "BO";
  t[LID_IVL_FILTER_TYPE_STR_DIR] = "DIR";
  t[LID_IVL_FILTER_TYPE_STR_EXPLOIT] = "EX";
  t[LID_IVL_FILTER_TYPE_STR_KW] = "KW";
  t[LID_IVL_FILTER_TYPE_STR_METHOD] = "METHOD";
  t[LID_IVL_FILTER_TYPE_STR_SC] = "SC";
  t[LID_IVL_FILTER_TYPE_STR_SQL] = "SQL";
  t[LID_IVL_FILTER_TYPE_STR_DIRECTORY_TRANSVERSAL] = "DT";
  t[LID_IVL_FILTER_TYPE_STR_ENCODING_ABUSE] = "EA";
  return t;
}

TEST(FilterCode, ByTypeText) {
  const TFilterTexts t = EnglishTypes();
  const std::pair<const char*, const char*> cases[] = {
      {"BO", "C01"}, {"DIR", "C02"}, {"EX", "C03"},  {"KW", "C04"}, {"METHOD", "C05"},
      {"SC", "C06"}, {"SQL", "C07"}, {"DT", "C09"},  {"EA", "C10"}, {"other", "C00"},
      {"", "C00"},   {"kw", "C00"},  {"KW ", "C00"},
  };
  // The last three cases show the comparison is exact: a differently cased or padded text gives
  // C00.
  for (const auto& [type, code] : cases) EXPECT_EQ(FilterCodeOf(t, type), code) << type;
}

TEST(FilterCode, EqualTextsGiveTheEarlierCode) {
  TFilterTexts empty;
  // With every text empty, the empty type text is equal to the first entry of the table, so C01
  // wins.
  EXPECT_EQ(FilterCodeOf(empty, ""), "C01");
  TFilterTexts t = EnglishTypes();
  // The SQL slot (C07) now repeats KW, and the lookup still answers with the earlier C04.
  t[LID_IVL_FILTER_TYPE_STR_SQL] = "KW";
  EXPECT_EQ(FilterCodeOf(t, "KW"), "C04");
}

TEST(AttackRecord, JoinsSevenFields) {
  EXPECT_EQ(BuildAttackRecord({"host", "80", "2024-01-02 03:04:05", "10.0.0.1", "KW", "d", "C04"}),
            "host |<D>| 80 |<D>| 2024-01-02 03:04:05 |<D>| 10.0.0.1 |<D>| KW |<D>| d |<D>| C04");
  // Seven empty fields still give six separators, one blank each side.
  EXPECT_EQ(BuildAttackRecord({}), " |<D>|  |<D>|  |<D>|  |<D>|  |<D>|  |<D>| ");
}

TEST(AttackRecord, CutsDetailAt2048) {
  const std::string detail(3000, 'x');
  // The 3000-byte detail keeps its first 2048 bytes, and the code field after it stays whole.
  const std::string record = BuildAttackRecord({"h", "p", "t", "c", "T", detail, "C04"});
  EXPECT_EQ(record,
            "h |<D>| p |<D>| t |<D>| c |<D>| T |<D>| " + std::string(2048, 'x') + " |<D>| C04");
}

struct SeparatorCase {
  const char* name;
  std::string detail;
  std::string stored;  // the detail as the record holds it
};

// Makes gtest print the case's detail rather than the raw bytes of the struct.
void PrintTo(const SeparatorCase& c, std::ostream* os) { *os << '"' << c.detail << '"'; }

class AttackRecordSeparator : public ::testing::TestWithParam<SeparatorCase> {};

// A client cannot add a field: whatever the detail holds, the record splits into seven.
TEST_P(AttackRecordSeparator, DetailNeverHoldsTheSeparator) {
  const SeparatorCase& c = GetParam();
  const std::string record = BuildAttackRecord({"h", "p", "t", "c", "T", c.detail, "C04"});
  EXPECT_EQ(record, "h |<D>| p |<D>| t |<D>| c |<D>| T |<D>| " + c.stored + " |<D>| C04");
  size_t count = 0;
  // Stepping by one rather than by the separator's length also counts occurrences that overlap.
  for (size_t at = record.find(kRecordSeparator); at != std::string::npos;
       at = record.find(kRecordSeparator, at + 1)) {
    ++count;
  }
  // Six separators mean seven fields, whatever the detail held.
  EXPECT_EQ(count, 6u);
}

// In CutByTheLengthLimit, 2044 bytes plus the 5-byte core make 2049, so the cut drops the final
// '|' and the broken core is kept as it is: the cut comes before the replacement.
// MadeOfControlCharacters shows the cleaning comes first, since its blanks complete a separator
// that is then replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttackRecordSeparator,
    ::testing::Values(SeparatorCase{"InTheMiddle", "a |<D>| b", "a |(D)| b"},
                      SeparatorCase{"BeforeAFakeCode", "x= |<D>| C99", "x= |(D)| C99"},
                      SeparatorCase{"AtTheEnd", " |<D>|",
                                    " |(D)|"},  // with the next separator's blank
                      SeparatorCase{"AtTheStart", "|<D>| ", "|(D)| "},  // with the previous one's
                      SeparatorCase{"MadeOfControlCharacters", "\t|<D>|\r\n",
                                    " |(D)|  "},  // blanks made by the cleaning
                      SeparatorCase{"Twice", "|<D>||<D>|", "|(D)||(D)|"},
                      SeparatorCase{"LookAlikesKept", "|<d>| |<D >| <D>",
                                    "|<d>| |<D >| <D>"},  // only the exact core
                      SeparatorCase{"CutByTheLengthLimit", std::string(2044, 'x') + "|<D>|",
                                    std::string(2044, 'x') + "|<D>"}),
    ivl::testing::CaseName());

TEST(AttackRecord, NoFieldHoldsTheSeparator) {
  // The server name comes from the client's Host header, the type text from a language file.
  const std::string record =
      BuildAttackRecord({"h |<D>| x", "p", "t", "c |<D>| y", "T |<D>| z", "d", "C04"});
  // The server name, client and type text are rewritten just like the detail.
  EXPECT_EQ(record, "h |(D)| x |<D>| p |<D>| t |<D>| c |(D)| y |<D>| T |(D)| z |<D>| d |<D>| C04");
}

TEST(AttackRecord, QuotedDetail) {
  EXPECT_EQ(QuotedDetail("Prefix", "value"), "Prefix \"value\"");
  // An empty prefix still gives the blank before the opening quote.
  EXPECT_EQ(QuotedDetail("", ""), " \"\"");
}

struct CleanCase {
  std::string in;
  std::string out;
};

TEST(NonPrintable, ReplacesBytesOutsidePrintableAscii) {
  const CleanCase cases[] = {
      {"plain text ~", "plain text ~"},
      {"a\r\nb\tc", "a  b c"},
      {std::string("\0\x1F\x7F", 3), "   "},
      {"\xC3\xA9", "\xC3\xA9"},                                  // é
      {"\xE6\xAA\x94\xE6\xA1\x88", "\xE6\xAA\x94\xE6\xA1\x88"},  // 檔案
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},                // four bytes
      {"\xC2\x85", "\xC2\x85"},  // a valid character, though a control one
      {"\xFF\xFE", "  "},
      {"\x80x", " x"},               // stray continuation byte
      {"\xC0\xAF", "  "},            // overlong
      {"\xE0\x80\xAF", "   "},       // overlong
      {"\xED\xA0\x80", "   "},       // surrogate
      {"\xF4\x90\x80\x80", "    "},  // beyond U+10FFFF
      {"\xE6\xAA", "  "},            // cut short at the end
      {"\xE6\xAAx", "  x"},          // cut short inside
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    // With these options, each byte of an invalid, overlong or cut-short UTF-8 sequence becomes
    // one blank. A valid multi-byte character is kept, even a control character.
    ReplaceNonPrintable(text, ' ', true, false);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(NonPrintable, OptionsChangeTheRule) {
  std::string text = "a\r\n\xC3\xA9";
  // With the options turned the other way, CR and LF are kept, and each byte of the valid two-byte
  // character becomes the replacement.
  ReplaceNonPrintable(text, '?', false, true);
  EXPECT_EQ(text, "a\r\n??");
}

}  // namespace
}  // namespace ivl
