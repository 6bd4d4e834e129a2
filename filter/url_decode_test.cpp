#include "filter/url_decode.h"

#include <gtest/gtest.h>

namespace ivl {
namespace {

struct DecodeCase {
  const char* in;
  const char* out;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << '"' << c.in << '"'; }

class UrlDecodeCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(UrlDecodeCases, Decodes) {
  EXPECT_EQ(URLDecode(GetParam().in), GetParam().out) << GetParam().in;
}

INSTANTIATE_TEST_SUITE_P(
    Filter, UrlDecodeCases,
    ::testing::Values(DecodeCase{"", ""}, DecodeCase{"plain", "plain"}, DecodeCase{"+", " "},
                      DecodeCase{"a+b+", "a b "}, DecodeCase{"%2541", "%41"},
                      DecodeCase{"%41%42", "AB"}, DecodeCase{"cmd%2Eexe", "cmd.exe"},
                      DecodeCase{"%2e%2E", ".."}, DecodeCase{"%2B", "+"},
                      DecodeCase{"a%", "a%"}, DecodeCase{"%", "%"}, DecodeCase{"a%4", "a%4"},
                      DecodeCase{"%41%4", "A%4"}, DecodeCase{"%+", "% "},
                      DecodeCase{"%zz", "%zz"}, DecodeCase{"%%41", "%A"},
                      DecodeCase{"%4+1", "%4 1"}, DecodeCase{"%g1%41", "%g1A"}));

TEST(UrlDecode, NulByteIsKept) {
  EXPECT_EQ(URLDecode("a%00b"), std::string("a\0b", 3));
}

TEST(UrlDecode, AppendsToWhatIsThere) {
  std::string out = "/path";
  URLDecodeAppend("x%41+%", out);
  EXPECT_EQ(out, "/pathxA %");
}

}  // namespace
}  // namespace ivl
