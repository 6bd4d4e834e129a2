/*
 * Table-driven tests of the alert channel parser and of the popup text. Each MessageCase gives an
 * input line, the expected kind of result and the expected code or formatted time. The single
 * parameterized test switches on that kind. The table covers where the blanks fall around the
 * code, commands in any letter case, fractional day numbers and every input that must give no
 * message.
 */
#include "console/app/alert_message.h"

#include <ostream>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

namespace ivl {
namespace {

// kind: 'n' nothing, 'a' alert with code, 'u' last update with text.
struct MessageCase {
  const char* name;
  std::string message;
  char kind;
  // The expected AttackAlert code for 'a' and the expected Text() for 'u'; the 'n' cases leave it
  // empty.
  std::string value;
};
// gtest calls this to print a parameter in failure output, so a failing case shows its input and
// its expectation.
void PrintTo(const MessageCase& c, std::ostream* os) {
  *os << "\"" << c.message << "\" -> " << c.kind << " \"" << c.value << "\"";
}

class AlertMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(AlertMessageTest, ReadsTheGrammarOfBothSenders) {
  const AlertChannelMessage parsed = ParseAlertChannelMessage(GetParam().message);
  switch (GetParam().kind) {
    case 'n': EXPECT_TRUE(std::holds_alternative<NoAlertMessage>(parsed)); break;
    case 'a':
      // ASSERT ends the case before std::get could throw bad_variant_access on the wrong
      // alternative.
      ASSERT_TRUE(std::holds_alternative<AttackAlert>(parsed));
      EXPECT_EQ(std::get<AttackAlert>(parsed).code, GetParam().value);
      break;
    case 'u':
      ASSERT_TRUE(std::holds_alternative<LastUpdateMessage>(parsed));
      // Comparing the formatted text checks both the day of the date and the time of day: 39876
      // and 0.75 give "2009-03-04 18:00:00".
      EXPECT_EQ(std::get<LastUpdateMessage>(parsed).Text(), GetParam().value);
      break;
  }
}

// "MSNPOPUP  C04 " gives an empty code because nothing lies between its first two blanks. A date
// of 39876.9 still shows 2009-03-04, because only the date's day is formatted. "39876 nan" fails
// on the time word alone.
INSTANTIATE_TEST_SUITE_P(
    Table, AlertMessageTest,
    ::testing::Values(
        MessageCase{"PopupWithItsCode", "MSNPOPUP C07 ", 'a', "C07"},
        MessageCase{"PopupWithoutTheTrailingBlank", "MSNPOPUP C07", 'a', ""},
        MessageCase{"AnyWordBeforeTheCode", "ANYTHING C04 extra", 'a', "C04"},
        MessageCase{"PopupWithTwoBlanks", "MSNPOPUP  C04 ", 'a', ""},
        MessageCase{"PopupAlone", "MSNPOPUP", 'a', ""}, MessageCase{"Empty", "", 'n', ""},
        MessageCase{"Blanks", "   ", 'n', ""},
        MessageCase{"LastUpdate", ":LastUpdateDttm 39876 0.75", 'u', "2009-03-04 18:00:00"},
        MessageCase{"LastUpdateUpperCase", ":LASTUPDATEDTTM 39876 0.75", 'u',
                    "2009-03-04 18:00:00"},
        MessageCase{"LastUpdateLowerCaseFractionalDay", ":lastupdatedttm 39876.9 0.5 ", 'u',
                    "2009-03-04 12:00:00"},
        MessageCase{"LastUpdateAtDayZero", ":LastUpdateDttm 0 0", 'u', "1899-12-30 00:00:00"},
        MessageCase{"LastUpdateWithoutItsTime", ":LastUpdateDttm 39876", 'n', ""},
        MessageCase{"LastUpdateDayNotANumber", ":LastUpdateDttm x 0.5", 'n', ""},
        MessageCase{"LastUpdateTimeNotANumber", ":LastUpdateDttm 39876 nan", 'n', ""},
        MessageCase{"LastUpdateOutOfRange", ":LastUpdateDttm 1e300 0.5", 'n', ""},
        MessageCase{"OtherCommand", ":Other 39876 0.5", 'n', ""},
        MessageCase{"ColonAlone", ":", 'n', ""}),
    ivl::testing::CaseName());

TEST(AlertMessage, PopupTextIsTextBlankAndType) {
  EXPECT_EQ(AlertPopupText("Attack blocked:", "SQL injection"), "Attack blocked: SQL injection");
  // An empty type text still leaves the separating blank at the end.
  EXPECT_EQ(AlertPopupText("Attack blocked:", ""), "Attack blocked: ");
}

}  // namespace
}  // namespace ivl
