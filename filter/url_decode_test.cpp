/*
 * Tests URLDecode in three ways: a table of single cases, an exhaustive sweep against a
 * byte-at-a-time reference decoder, and a check on writing into caller storage. The table covers
 * "+" as a blank, decoding only once, hex digits in either case, and incomplete or invalid
 * escapes. The sweep places escapes at many offsets and lengths around word sizes, so fast copying
 * of plain runs must agree with the reference at every boundary.
 */
#include "filter/url_decode.h"

#include <cctype>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

namespace ivl {
namespace {

struct DecodeCase {
  const char* name;
  const char* in;
  const char* out;
};

// Shows the input text in parameter names and failure messages.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << '"' << c.in << '"'; }

class UrlDecodeCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(UrlDecodeCases, Decodes) {
  EXPECT_EQ(URLDecode(GetParam().in), GetParam().out) << GetParam().in;
}

INSTANTIATE_TEST_SUITE_P(Filter, UrlDecodeCases,
                         ::testing::Values(DecodeCase{"Empty", "", ""},
                                           DecodeCase{"Plain", "plain", "plain"},
                                           DecodeCase{"PlusIsABlank", "+", " "},
                                           DecodeCase{"EveryPlusIsABlank", "a+b+", "a b "},
                                           DecodeCase{"DecodedOnlyOnce", "%2541", "%41"},
                                           DecodeCase{"EscapesSideBySide", "%41%42", "AB"},
                                           DecodeCase{"EscapeInsideAWord", "cmd%2Eexe", "cmd.exe"},
                                           DecodeCase{"EitherLetterCase", "%2e%2E", ".."},
                                           DecodeCase{"EscapedPlusStaysAPlus", "%2B", "+"},
                                           DecodeCase{"PercentAtTheEnd", "a%", "a%"},
                                           DecodeCase{"PercentAlone", "%", "%"},
                                           DecodeCase{"OneDigitAtTheEnd", "a%4", "a%4"},
                                           DecodeCase{"OneDigitAfterAnEscape", "%41%4", "A%4"},
                                           DecodeCase{"PercentBeforeAPlus", "%+", "% "},
                                           DecodeCase{"NoHexDigits", "%zz", "%zz"},
                                           DecodeCase{"PercentBeforeAnEscape", "%%41", "%A"},
                                           DecodeCase{"PlusBetweenTheDigits", "%4+1", "%4 1"},
                                           DecodeCase{"BadEscapeThenAGoodOne", "%g1%41", "%g1A"}),
                         ivl::testing::CaseName());

// Plain stretches are copied sixteen (or eight) bytes at a time: an escape at every place of a
// longer text, among every other byte value, decodes as one byte after another would.
TEST(UrlDecode, EscapesAnywhereInLongText) {
  // Decodes one byte at a time with the same rules: "%" needs two hex digits after it, and "+" is
  // always a blank.
  auto reference = [](std::string_view in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '+') {
        out += ' ';
      } else if (in[i] == '%' && i + 2 < in.size() &&
                 std::isxdigit(static_cast<unsigned char>(in[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
        out += static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += in[i];
      }
    }
    return out;
  };
  // Holds every byte value except NUL, "%" and "+", so only the inserted escapes act as escapes.
  std::string filler;
  for (int c = 1; c < 256; ++c) {
    if (c != '%' && c != '+') filler += static_cast<char>(c);
  }
  for (const char* escape : {"%41", "+", "%", "%4", "%zz", "%2B%2b"}) {
    // Shifting the start by up to 24 bytes moves each escape across every position within a word.
    for (size_t at = 0; at < 24; ++at) {
      // These lengths lie on both sides of 8, 16 and 32, so an escape lands just before, on, and
      // after a step boundary.
      for (size_t length : {7u, 8u, 9u, 15u, 16u, 17u, 23u, 31u, 32u, 33u, 40u}) {
        const std::string text =
            filler.substr(at, length) + escape + filler.substr(100, length) + escape;
        ASSERT_EQ(URLDecode(text), reference(text))
            << escape << " at " << at << " after " << length;
      }
    }
  }
}

TEST(UrlDecode, NulByteIsKept) { EXPECT_EQ(URLDecode("a%00b"), std::string("a\0b", 3)); }

TEST(UrlDecode, WritesIntoRoomOfTheTextsSizeAndSaysHowMuch) {
  std::string room = "..........";
  // Writing starts two bytes in. "x%41+%" decodes to "x", "A", a blank and a lone "%", which is
  // four bytes.
  EXPECT_EQ(URLDecodeInto("x%41+%", room.data() + 2), 4u);
  // The bytes after the four written ones keep their dots, so nothing past the result was written
  // here.
  EXPECT_EQ(room, "..xA %....");
}

}  // namespace
}  // namespace ivl
