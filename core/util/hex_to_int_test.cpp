/*
 * Checks HexToInt on a table of texts and their 32-bit values, covering both letter cases, values
 * past 7FFFFFFF wrapping to negatives, and leading zeros. Texts with prefixes, signs, blanks,
 * dots, no digits or nine significant digits must raise EConvertError.
 */
#include "core/util/hex_to_int.h"

#include <gtest/gtest.h>

#include "base/exceptions.h"

namespace ivl {
namespace {

TEST(HexToInt, Values) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"0", 0},
      {"1F", 31},
      {"1f", 31},
      {"ff", 255},
      {"7FFFFFFF", 2147483647},
      {"80000000", INT32_MIN},
      {"FFFFFFFF", -1},
      {"000000001", 1},  // leading zeros do not count towards the width
      {"AbCd", 0xABCD},
  };
  for (const auto& c : cases) EXPECT_EQ(HexToInt(c.text), c.value) << c.text;
}

TEST(HexToInt, NotHexRaisesConvertError) {
  for (const char* text :
       {"", "g", "0x1F", "$1F", " 1F", "1F ", "-1", "100000000", "12 34", "1.5"}) {
    EXPECT_THROW(HexToInt(text), EConvertError) << "'" << text << "'";
  }
  try {
    HexToInt("zz");
  } catch (const EConvertError& e) {
    // The expected message quotes the text with a "$" put in front of it.
    EXPECT_STREQ(e.what(), "'$zz' is not a valid integer value");
  }
}

}  // namespace
}  // namespace ivl
