/*
 * Checks the hex helpers case by case: single digits, two-digit escapes after a backslash-x or a
 * percent sign, percent escapes written back in upper case, and whole runs of digits parsed into
 * 32 bits.
 */
#include "base/hex_digits.h"

#include <gtest/gtest.h>

namespace ivl {
namespace {

TEST(HexDigits, DigitValues) {
  EXPECT_EQ(HexDigit('0'), 0);
  EXPECT_EQ(HexDigit('9'), 9);
  EXPECT_EQ(HexDigit('a'), 10);
  EXPECT_EQ(HexDigit('F'), 15);
  // Each of these sits just outside a digit range ('/' and ':', '@', '`'), or is a blank, a zero
  // or a high byte.
  for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xFF'})
    EXPECT_EQ(HexDigit(c), -1) << int(c);
}

TEST(HexDigits, EscapedBytes) {
  struct Case {
    std::string_view text;
    int byte;
  };
  // Text after the two digits is ignored. A lone digit, a bad digit, an upper-case X or a doubled
  // backslash all give -1.
  const Case cases[] = {
      {"\\x41", 0x41}, {"\\xfF", 0xFF}, {"\\x00rest", 0}, {"\\x4", -1}, {"\\x4g", -1},
      {"\\X41", -1},   {"x41", -1},     {"\\\\x41", -1},  {"", -1},     {"\\x{41}", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(HexEscapeByte(c.text), c.byte) << c.text;
}

TEST(HexDigits, PercentEscapedBytes) {
  struct Case {
    std::string_view text;
    int byte;
  };
  const Case cases[] = {
      {"%41", 0x41}, {"%fF", 0xFF}, {"%00rest", 0}, {"%4", -1}, {"%4g", -1},
      {"%%41", -1},  {"41", -1},    {"", -1},       {"%", -1},  {"+41", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(PercentEscapeByte(c.text), c.byte) << c.text;
}

TEST(HexDigits, PercentEscapesRoundTripInUpperCase) {
  std::string out = "a";
  AppendPercentEscape(out, 0x00);
  AppendPercentEscape(out, 0x2F);
  AppendPercentEscape(out, 0xAB);
  EXPECT_EQ(out, "a%00%2F%AB");
  for (int byte = 0; byte < 256; ++byte) {
    std::string escaped;
    AppendPercentEscape(escaped, static_cast<unsigned char>(byte));
    EXPECT_EQ(PercentEscapeByte(escaped), byte) << escaped;
  }
}

TEST(HexDigits, RunsOfDigits) {
  struct Case {
    std::string_view text;
    bool ok;
    uint32_t value;
  };
  const Case cases[] = {
      {"0", true, 0},         {"7fFf", true, 0x7FFF}, {"FFFFFFFF", true, 0xFFFFFFFFu},
      {"000000001", true, 1}, {"", false, 0},         {"100000000", false, 0},
      {"12 ", false, 0},      {"-1", false, 0},       {"0x1", false, 0},
  };
  for (const Case& c : cases) {
    // The 12345 start shows that a failed parse leaves the value untouched. Length alone does not
    // fail: the nine-digit 000000001 passes, while 100000000 fails because it overflows 32 bits.
    uint32_t value = 12345;
    EXPECT_EQ(TryHexToUInt32(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 12345u) << c.text;
  }
}

}  // namespace
}  // namespace ivl
