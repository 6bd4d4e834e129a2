/*
 * Tests the UTF-8 check, the substitution that replaces invalid sequences with U+FFFD, and the
 * subject type that keeps both the original bytes and the substituted characters. A table of named
 * cases fixes the exact output for each kind of bad input. A randomized run holds the validity
 * check to PCRE2's own UTF check. A last test covers reusing one subject.
 */
#include "filter/utf8_subject.h"

// The code unit width must be set before including pcre2.h so the unsuffixed pcre2_* names select
// the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

namespace ivl {
namespace {

// Expected outputs are built from this replacement. A truncated but otherwise well-formed prefix,
// as in TruncatedThreeInMiddle, becomes one R, while the overlong and surrogate cases get one R
// per byte.
constexpr std::string_view R = "\xEF\xBF\xBD";  // U+FFFD

struct SubstituteCase {
  const char* name;
  std::string in;
  std::string out;  // == in when it is valid
};

// Lets gtest name a failing case by its name instead of printing its raw bytes.
void PrintTo(const SubstituteCase& c, std::ostream* os) { *os << c.name; }

// Joining string_view pieces keeps each byte exact and keeps a hex escape from running into a
// following letter; the same reason makes cases split literals such as "\xBF" "b".
std::string S(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s += p;
  return s;
}

class Utf8Substitution : public ::testing::TestWithParam<SubstituteCase> {};

TEST_P(Utf8Substitution, ReplacesEachInvalidSequenceOnce) {
  const SubstituteCase& c = GetParam();
  // A case counts as valid exactly when its expected output is its input unchanged.
  EXPECT_EQ(ValidUtf8(c.in), c.in == c.out);
  // Prefilled so the check shows that the call replaces the buffer rather than appending to it.
  std::string out = "left over";
  SubstituteInvalidUtf8(c.in, out);
  EXPECT_EQ(out, c.out);
  EXPECT_TRUE(ValidUtf8(out));
  // The subject gives the substituted text through Characters, while Bytes still returns the input
  // untouched.
  TPatternSubject subject(c.in);
  EXPECT_EQ(subject.Characters(), c.out);
  EXPECT_EQ(subject.Bytes(), c.in);
}

INSTANTIATE_TEST_SUITE_P(
    Filter, Utf8Substitution,
    ::testing::Values(
        SubstituteCase{"Empty", "", ""}, SubstituteCase{"Ascii", "plain text!", "plain text!"},
        SubstituteCase{"AllValidLengths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
                       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
        SubstituteCase{"ValidEdges",
                       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
                       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
        SubstituteCase{"InvalidLeadAtStart", "\xFFscript", S({R, "script"})},
        SubstituteCase{"InvalidLeadInMiddle", "<script \xFFsrc=e>", S({"<script ", R, "src=e>"})},
        SubstituteCase{"InvalidLeadAtEnd", "x=1\xFE", S({"x=1", R})},
        SubstituteCase{"LoneContinuation",
                       "a\x80\xBF"
                       "b",
                       S({"a", R, R, "b"})},
        SubstituteCase{"OverlongSlashC0AF", "<script \xC0\xAFsrc=e>",
                       S({"<script ", R, R, "src=e>"})},
        SubstituteCase{"OverlongC1", "\xC1\x81", S({R, R})},
        SubstituteCase{"OverlongThreeBytes", "\xE0\x80\xAF", S({R, R, R})},
        SubstituteCase{"OverlongFourBytes", "\xF0\x80\x80\xAF", S({R, R, R, R})},
        SubstituteCase{"SurrogateHigh", "a\xED\xA0\x80z", S({"a", R, R, R, "z"})},
        SubstituteCase{"SurrogateLow", "\xED\xBF\xBF", S({R, R, R})},
        SubstituteCase{"PastLastCodePoint", "\xF4\x90\x80\x80", S({R, R, R, R})},
        SubstituteCase{"NeverLeadF5", "\xF5\x80", S({R, R})},
        SubstituteCase{"TruncatedTwoAtEnd", "ab\xC3", S({"ab", R})},
        SubstituteCase{"TruncatedThreeInMiddle", "a\xE2\x82z", S({"a", R, "z"})},
        SubstituteCase{"TruncatedFourAtStart", "\xF0\x9F\x98z", S({R, "z"})},
        SubstituteCase{"TruncatedBeforeValid", "\xE2\x82\xC3\xA9", S({R, "\xC3\xA9"})},
        SubstituteCase{"InvalidAfterLongAsciiRun",
                       std::string(37, 'a') + "\xFF" + std::string(17, 'b'),
                       std::string(37, 'a') + std::string(R) + std::string(17, 'b')}),
    ivl::testing::CaseName());

// The check must give PCRE2's own answer: a subject it calls valid reaches a UTF pattern as it
// is. Random bytes weighted to the lead and continuation ranges, every length up to 12.
TEST(Utf8Substitution, ValidityAgreesWithPcre2) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Compiling a (*UTF) pattern makes every match check the subject's encoding first, so any result
  // other than a match or PCRE2_ERROR_NOMATCH counts as PCRE2 rejecting the bytes.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("(*UTF)x"), PCRE2_ZERO_TERMINATED,
                                   0, &error, &offset, nullptr);
  ASSERT_NE(code, nullptr);
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  // A fixed seed makes any failing input repeat on every run.
  std::mt19937 random(7);
  const unsigned char pool[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  for (int n = 0; n < 200'000; ++n) {
    // random() % 13 gives lengths 0 through 12, so the empty string is covered too.
    std::string s(random() % 13, '\0');
    for (char& c : s) c = static_cast<char>(pool[random() % sizeof pool]);
    const int rc =
        pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0, data, nullptr);
    const bool pcre2Valid = rc == PCRE2_ERROR_NOMATCH || rc >= 0;
    ASSERT_EQ(ValidUtf8(s), pcre2Valid) << ::testing::PrintToString(s);
    std::string out;
    SubstituteInvalidUtf8(s, out);
    // Substitution must always give valid output and must leave any subject PCRE2 accepts
    // unchanged.
    ASSERT_TRUE(ValidUtf8(out));
    if (pcre2Valid) {
      ASSERT_EQ(out, s);
    }
  }
  pcre2_match_data_free(data);
  pcre2_code_free(code);
}

// A new subject forgets the last one's copy; a valid one is read in place.
TEST(Utf8Substitution, SubjectIsRemadeOnReset) {
  TPatternSubject subject("a\xFF");
  EXPECT_EQ(subject.Characters(), S({"a", R}));
  const std::string valid = "caf\xC3\xA9";
  subject.Reset(valid);
  // Equal data pointers show that a valid subject is read in place with no copy, so valid must
  // outlive this use.
  EXPECT_EQ(subject.Characters().data(), valid.data());
  // A lone lead byte with nothing after it becomes a single replacement.
  subject.Reset("\xC0");
  EXPECT_EQ(subject.Characters(), R);
}

}  // namespace
}  // namespace ivl
