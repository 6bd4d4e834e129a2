/*
 * Tests for TDateTime: conversions from day numbers to calendar text, Encode/Decode round trips,
 * calendar checks in TryEncode, millisecond rounding near day and minute boundaries, Format
 * tokens, Parse, and Now against the C library's local time. Most cases format through Show, so
 * each expectation shows every field down to the millisecond in one string.
 */
#include "core/base/date_time.h"

#include <time.h>

#include <cmath>

#include <gtest/gtest.h>

namespace ivl {
namespace {

// Formats with milliseconds, so rounding errors at the millisecond level show up in the expected
// text.
std::string Show(double value) { return TDateTime(value).Format("yyyy-mm-dd hh:nn:ss.zzz"); }

// Trace for 1.5: the whole part 1 is one day after 1899-12-30, and .5 of a day is 12:00. Before
// the epoch the whole part is still the day and the fraction counts forward from that midnight. So
// -1.25 is day -1 (1899-12-29) plus 0.25 (06:00), and -0.5 is day 0 plus 12:00.
TEST(DateTime, KnownValues) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "1899-12-30 00:00:00.000"},
      {1.5, "1899-12-31 12:00:00.000"},
      {2.0, "1900-01-01 00:00:00.000"},
      {25569.0, "1970-01-01 00:00:00.000"},
      {36526.0, "2000-01-01 00:00:00.000"},
      {36585.0, "2000-02-29 00:00:00.000"},  // 2000 is a leap year
      {-1.25, "1899-12-29 06:00:00.000"},    // before the epoch the time still counts forward
      {-0.5, "1899-12-30 12:00:00.000"},
      {-693593.0, "0001-01-01 00:00:00.000"},
      {2958465.0, "9999-12-31 00:00:00.000"},
      {0.25 + 1.0 / 86400000.0, "1899-12-30 06:00:00.001"},
  };
  // Streams the raw value into the failure message so a failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(Show(c.value), c.text) << c.value;
}

// Samples cover the epoch, the days around the 1900 leap-year boundary, a leap day, both ends of
// the year range, a date before the epoch and the last millisecond of a day.
TEST(DateTime, EncodeDecodeRoundTrip) {
  const DateTimeParts samples[] = {
      {1899, 12, 30, 0, 0, 0, 0},     {1900, 2, 28, 23, 59, 59, 999},  {1900, 3, 1, 0, 0, 0, 0},
      {2004, 2, 29, 12, 30, 15, 500}, {2024, 12, 31, 23, 59, 59, 0},   {1, 1, 1, 0, 0, 0, 0},
      {1800, 6, 15, 18, 0, 0, 0},     {9999, 12, 31, 23, 59, 59, 999},
  };
  for (const auto& p : samples) {
    const auto value = TDateTime::TryEncode(p);
    ASSERT_TRUE(value.has_value());
    const DateTimeParts back = value->Decode();
    EXPECT_EQ(back.year, p.year);
    EXPECT_EQ(back.month, p.month);
    EXPECT_EQ(back.day, p.day);
    EXPECT_EQ(back.hour, p.hour);
    EXPECT_EQ(back.minute, p.minute);
    EXPECT_EQ(back.second, p.second);
    EXPECT_EQ(back.millisecond, p.millisecond);
  }
  // Encode must give the exact doubles from the KnownValues table, not just close ones.
  EXPECT_EQ(TDateTime::Encode({1899, 12, 31, 12, 0, 0, 0}).Value(), 1.5);
  EXPECT_EQ(TDateTime::Encode({1899, 12, 29, 6, 0, 0, 0}).Value(), -1.25);
}

// Each row breaks one calendar or clock rule: day of month, month, year outside 1..9999, hour 24,
// minute or second 60, or millisecond 1000.
TEST(DateTime, TryEncodeChecksTheCalendar) {
  const DateTimeParts bad[] = {
      {1900, 2, 29, 0, 0, 0, 0},  // 1900 is not a leap year
      {2023, 2, 29, 0, 0, 0, 0},   {2023, 4, 31, 0, 0, 0, 0}, {2023, 13, 1, 0, 0, 0, 0},
      {2023, 0, 1, 0, 0, 0, 0},    {0, 1, 1, 0, 0, 0, 0},     {10000, 1, 1, 0, 0, 0, 0},
      {2023, 1, 1, 24, 0, 0, 0},   {2023, 1, 1, 0, 60, 0, 0}, {2023, 1, 1, 0, 0, 60, 0},
      {2023, 1, 1, 0, 0, 0, 1000}, {2023, 1, 0, 0, 0, 0, 0},
  };
  for (const auto& p : bad)
    EXPECT_FALSE(TDateTime::TryEncode(p).has_value()) << p.year << "-" << p.month;
  EXPECT_TRUE(TDateTime::TryEncode({2024, 2, 29, 0, 0, 0, 0}).has_value());
  // Encode carries fields past their range.
  EXPECT_EQ(TDateTime::Encode({2023, 13, 1, 0, 0, 0, 0}), *TDateTime::TryEncode({2024, 1, 1}));
  EXPECT_EQ(TDateTime::Encode({2023, 1, 1, 24, 0, 0, 0}), *TDateTime::TryEncode({2023, 1, 2}));
}

TEST(DateTime, MillisecondRoundingNeverShowsSixtySeconds) {
  // Just below midnight and just below a full minute: rounding to whole milliseconds carries over.
  EXPECT_EQ(Show(1.0 - 1e-12), "1899-12-31 00:00:00.000");
  // 59.9999999 seconds rounds to 60000 ms, which must show as 00:01:00.000, not 00:00:60.
  const double almost_minute = (59.9999999 / 86400.0);
  EXPECT_EQ(Show(almost_minute), "1899-12-30 00:01:00.000");
  // 1e-11 of a day below 44000 rounds up to midnight. Format, DatePart and TimePart must all agree
  // on that rounded day.
  EXPECT_EQ(TDateTime(44000.0 - 1e-11).Format(kDateTimePattern), "2020-06-18 00:00:00");
  EXPECT_EQ(TDateTime(44000.0 - 1e-11).DatePart().Value(), 44000.0);
  EXPECT_EQ(TDateTime(44000.0 - 1e-11).TimePart(), 0.0);
  // A time stamp's own seconds survive the double representation.
  for (int s = 0; s < 86400; s += 7) {
    const DateTimeParts back =
        TDateTime::Encode({2021, 3, 4, s / 3600, s / 60 % 60, s % 60, 0}).Decode();
    ASSERT_EQ(back.hour * 3600 + back.minute * 60 + back.second, s);
    ASSERT_EQ(back.millisecond, 0);
  }
}

// NaN, the infinities and huge magnitudes must still decode into years 1..9999 and format to the
// full 19 characters.
TEST(DateTime, AnyDoubleDecodes) {
  for (double v : {double{NAN}, double{INFINITY}, -double{INFINITY}, 1e300, -1e300}) {
    const DateTimeParts p = TDateTime(v).Decode();
    EXPECT_GE(p.year, 1);
    EXPECT_LE(p.year, 9999);
    EXPECT_EQ(TDateTime(v).Format(kDateTimePattern).size(), 19u);
  }
}

// TimePart is the absolute fraction of the value, not value minus floor. So -1.25 gives date part
// -1.0 and time 0.25, matching the forward-counting time before the epoch.
TEST(DateTime, DateAndTimeParts) {
  const TDateTime t(45000.75);
  EXPECT_EQ(t.DatePart().Value(), 45000.0);
  EXPECT_EQ(t.TimePart(), 0.75);
  EXPECT_EQ(TDateTime(-1.25).DatePart().Value(), -1.0);
  EXPECT_EQ(TDateTime(-1.25).TimePart(), 0.25);
}

// zzz pads to three digits (21 becomes "021"). Tokens match regardless of case ("YYYY"). Single
// letters and brackets are copied unchanged.
TEST(DateTime, FormatTokens) {
  const TDateTime t = TDateTime::Encode({2009, 7, 5, 8, 4, 3, 21});
  EXPECT_EQ(t.Format(kDateTimePattern), "2009-07-05 08:04:03");
  EXPECT_EQ(t.Format("yyyy-mm-dd"), "2009-07-05");
  EXPECT_EQ(t.Format("dd/mm/yyyy hh.nn.ss,zzz"), "05/07/2009 08.04.03,021");
  EXPECT_EQ(t.Format("YYYY"), "2009");
  EXPECT_EQ(t.Format("[y] m d h n s z"), "[y] m d h n s z");
  EXPECT_EQ(t.Format(""), "");
}

// Accepted forms allow one-digit fields, surrounding spaces and fractional seconds. A 'T'
// separator, a two-digit year, slashes, trailing characters or an hour with no minutes are
// refused.
TEST(DateTime, Parse) {
  const struct {
    const char* text;
    const char* expected;  // null: refused
  } cases[] = {
      {"2009-07-05 08:04:03", "2009-07-05 08:04:03.000"},
      {"2009-07-05", "2009-07-05 00:00:00.000"},
      {"2009-07-05 08:04", "2009-07-05 08:04:00.000"},
      {"2009-7-5 8:4:3", "2009-07-05 08:04:03.000"},
      {" 2009-07-05 08:04:03 ", "2009-07-05 08:04:03.000"},
      {"2009-07-05 08:04:03.5", "2009-07-05 08:04:03.500"},
      {"2009-07-05 08:04:03.123", "2009-07-05 08:04:03.123"},
      {"1899-12-30 00:00:00", "1899-12-30 00:00:00.000"},
      {"2024-02-29 23:59:59", "2024-02-29 23:59:59.000"},
      {"2023-02-29 00:00:00", nullptr},
      {"2009-07-05 24:00:00", nullptr},
      {"2009-07-05 08:60:00", nullptr},
      {"2009-07-05 08:04:60", nullptr},
      {"2009-07-05T08:04:03", nullptr},
      {"2009-07-05 08", nullptr},
      {"09-07-05", nullptr},
      {"2009/07/05", nullptr},
      {"2009-07-05 08:04:03x", nullptr},
      {"2009-007-05", nullptr},
      {"", nullptr},
      {"abc", nullptr},
  };
  // Refused rows must give nullopt; accepted rows are compared at millisecond precision.
  for (const auto& c : cases) {
    const auto parsed = TDateTime::Parse(c.text);
    if (c.expected == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << c.text;
    } else {
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed->Format("yyyy-mm-dd hh:nn:ss.zzz"), c.expected) << c.text;
    }
  }
  // Formatting with kDateTimePattern and parsing again must give an equal value for a whole-second
  // time.
  const TDateTime t = *TDateTime::Parse("2015-11-30 17:45:01");
  EXPECT_EQ(*TDateTime::Parse(t.Format(kDateTimePattern)), t);
}

// Reads the C clock before and after Now so the comparison is only strict when both reads fall in
// the same second.
TEST(DateTime, NowIsLocalTime) {
  const time_t before = ::time(nullptr);
  const TDateTime now = TDateTime::Now();
  const time_t after = ::time(nullptr);
  tm local{};
  ::localtime_r(&before, &local);
  const DateTimeParts p = now.Decode();
  if (before == after) {  // the same second on both sides: the fields must agree
    EXPECT_EQ(p.year, local.tm_year + 1900);
    EXPECT_EQ(p.month, local.tm_mon + 1);
    EXPECT_EQ(p.day, local.tm_mday);
    EXPECT_EQ(p.hour, local.tm_hour);
    EXPECT_EQ(p.minute, local.tm_min);
  }
  // A lower bound that catches a zero or epoch-relative value from Now.
  EXPECT_GT(now.Value(), 40000.0);
}

}  // namespace
}  // namespace ivl
