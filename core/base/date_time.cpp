/*
 * Converts between the day-count double held by TDateTime and calendar parts or text. The whole
 * part counts days from the type's own epoch, kEpochShift days before the Unix epoch, and the
 * fraction is the time of day. Before that epoch the value is the date minus the fraction, so the
 * time still counts forward. Every read of the value goes through ToMilliseconds, which clamps and
 * rounds it.
 */
#include "core/base/date_time.h"

#include <time.h>

#include <cmath>
#include <cstdint>

namespace ivl {

namespace {

constexpr int64_t kMsPerDay = 86'400'000;
// 1899-12-30 counted from 1970-01-01.
constexpr int64_t kEpochShift = 25'569;
// 0001-01-01 00:00:00.000 and 9999-12-31 23:59:59.999: the range the type can show.
constexpr double kMinValue = -693'593.0;
constexpr double kMaxValue = 2'958'465.0 + 86'399'999.0 / 86'400'000.0;

// Days since 1970-01-01 of a proleptic Gregorian date (any month/day are normalised).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Fold months outside 1..12 into the year so the formula below sees a proper month.
  int64_t m0 = m - 1;
  // Floor division folds any month into 1..12: month 0 gives m0 = -1, the year drops by 1 and the
  // month becomes 12.
  y += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
  m0 -= (m0 >= 0 ? m0 / 12 : -((11 - m0) / 12)) * 12;
  m = m0 + 1;
  // Years start in March here, so a leap day falls at the end of its year; January and February
  // belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 days make a 400-year era, and subtracting 719468 puts day 0 at the Unix epoch.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  // Undoes DaysFromCivil with the same March-based eras; month <= 2 moves the year back to the
  // calendar year.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The value in whole milliseconds, rounded half to even; out-of-range values are clamped and
// a value that is not a number counts as 0, so any eight bytes read from a file decode.
int64_t ToMilliseconds(double value) {
  if (std::isnan(value)) value = 0.0;
  if (value < kMinValue) value = kMinValue;
  if (value > kMaxValue) value = kMaxValue;
  return static_cast<int64_t>(std::nearbyint(value * static_cast<double>(kMsPerDay)));
}

// Example: days -1 and 12 hours give -1 - 0.5 = -1.5, which Decode reads back as day -1 at 12:00.
double FromParts(int64_t days, int64_t timeMs) {
  const double date = static_cast<double>(days);
  const double time = static_cast<double>(timeMs) / static_cast<double>(kMsPerDay);
  // Before the epoch the fraction still counts forward from midnight of the same day.
  return date >= 0 ? date + time : date - time;
}

void AppendNumber(std::string& out, int value, int width) {
  // The sign goes before the zero padding, and a number wider than width is kept whole: -5 at
  // width 2 gives -05.
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out += '-';
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
  out += digits;
}

bool StartsWithToken(std::string_view text, size_t i, std::string_view token) {
  // Only the text's letters are folded to lower case, so tokens must be written in lower case; i
  // must not be past the end.
  if (text.size() - i < token.size()) return false;
  for (size_t k = 0; k < token.size(); ++k) {
    char c = text[i + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != token[k]) return false;
  }
  return true;
}

// Reads between minDigits and maxDigits decimal digits at text[i].
bool ReadNumber(std::string_view text, size_t& i, size_t minDigits, size_t maxDigits, int& value) {
  size_t n = 0;
  value = 0;
  while (i < text.size() && n < maxDigits && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    ++i;
    ++n;
  }
  // Fails when more digits follow the last one taken, so a five-digit year such as 20245 is
  // refused rather than split.
  return n >= minDigits && (i >= text.size() || text[i] < '0' || text[i] > '9');
}

bool Expect(std::string_view text, size_t& i, char c) {
  if (i >= text.size() || text[i] != c) return false;
  ++i;
  return true;
}

}  // namespace

TDateTime TDateTime::Now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  DateTimeParts parts;
  parts.year = local.tm_year + 1900;
  parts.month = local.tm_mon + 1;
  parts.day = local.tm_mday;
  parts.hour = local.tm_hour;
  parts.minute = local.tm_min;
  parts.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second stays in its minute
  parts.millisecond = static_cast<int>(now.tv_nsec / 1'000'000);
  return Encode(parts);
}

TDateTime TDateTime::Encode(const DateTimeParts& parts) {
  const int64_t days = DaysFromCivil(parts.year, parts.month, parts.day) + kEpochShift;
  const int64_t timeMs =
      ((int64_t{parts.hour} * 60 + parts.minute) * 60 + parts.second) * 1000 + parts.millisecond;
  // Fields past their range carry into the next unit, as plain arithmetic would.
  const int64_t carry = timeMs >= 0 ? timeMs / kMsPerDay : -((kMsPerDay - 1 - timeMs) / kMsPerDay);
  return TDateTime(FromParts(days + carry, timeMs - carry * kMsPerDay));
}

// Unlike Encode, refuses any field out of range instead of carrying it; day 29 in month 2 passes
// only in a leap year.
std::optional<TDateTime> TDateTime::TryEncode(const DateTimeParts& p) {
  if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12) return std::nullopt;
  if (p.day < 1 || p.day > DaysInMonth(p.year, p.month)) return std::nullopt;
  if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59 ||
      p.millisecond < 0 || p.millisecond > 999)
    return std::nullopt;
  return Encode(p);
}

DateTimeParts TDateTime::Decode() const {
  const int64_t ms = ToMilliseconds(value_);
  const int64_t days = ms / kMsPerDay;  // toward zero: the date of a negative value
  int64_t time = ms % kMsPerDay;
  if (time < 0) time = -time;  // and its time of day counted forward
  DateTimeParts parts;
  // Example: -1.5 gives ms -129,600,000, days -1 and time 43,200,000, so the day before day 0, at
  // 12:00:00.000.
  CivilFromDays(days - kEpochShift, parts.year, parts.month, parts.day);
  parts.millisecond = static_cast<int>(time % 1000);
  time /= 1000;
  parts.second = static_cast<int>(time % 60);
  time /= 60;
  parts.minute = static_cast<int>(time % 60);
  parts.hour = static_cast<int>(time / 60);
  return parts;
}

TDateTime TDateTime::DatePart() const {
  // Whole days: the division drops the time of day.
  const int64_t days = ToMilliseconds(value_) / kMsPerDay;
  return TDateTime(static_cast<double>(days));
}

// -1.5 gives 0.5, the same forward-counted time of day that Decode shows.
double TDateTime::TimePart() const {
  int64_t time = ToMilliseconds(value_) % kMsPerDay;
  if (time < 0) time = -time;
  return static_cast<double>(time) / static_cast<double>(kMsPerDay);
}

// At each position the tokens are tried in the order below, letters in any case. mm is the month,
// nn the minute and zzz the milliseconds; anything else, such as yy on its own, is copied as it
// stands.
std::string TDateTime::Format(std::string_view pattern) const {
  const DateTimeParts p = Decode();
  std::string out;
  out.reserve(pattern.size() + 4);
  for (size_t i = 0; i < pattern.size();) {
    if (StartsWithToken(pattern, i, "yyyy")) {
      AppendNumber(out, p.year, 4), i += 4;
    } else if (StartsWithToken(pattern, i, "zzz")) {
      AppendNumber(out, p.millisecond, 3), i += 3;
    } else if (StartsWithToken(pattern, i, "mm")) {
      AppendNumber(out, p.month, 2), i += 2;
    } else if (StartsWithToken(pattern, i, "dd")) {
      AppendNumber(out, p.day, 2), i += 2;
    } else if (StartsWithToken(pattern, i, "hh")) {
      AppendNumber(out, p.hour, 2), i += 2;
    } else if (StartsWithToken(pattern, i, "nn")) {
      AppendNumber(out, p.minute, 2), i += 2;
    } else if (StartsWithToken(pattern, i, "ss")) {
      AppendNumber(out, p.second, 2), i += 2;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

std::optional<TDateTime> TDateTime::Parse(std::string_view text) {
  // Blanks around the text are allowed, as the log's readers trim nothing.
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);

  DateTimeParts p;
  size_t i = 0;
  // The date needs exactly four year digits and one or two month and day digits, joined by '-'.
  if (!ReadNumber(text, i, 4, 4, p.year) || !Expect(text, i, '-') ||
      !ReadNumber(text, i, 1, 2, p.month) || !Expect(text, i, '-') ||
      !ReadNumber(text, i, 1, 2, p.day))
    return std::nullopt;
  p.hour = p.minute = p.second = p.millisecond = 0;
  if (i < text.size()) {
    // One space must separate the date and the time; more are skipped.
    if (!Expect(text, i, ' ')) return std::nullopt;
    while (i < text.size() && text[i] == ' ') ++i;
    if (!ReadNumber(text, i, 1, 2, p.hour) || !Expect(text, i, ':') ||
        !ReadNumber(text, i, 1, 2, p.minute))
      return std::nullopt;
    if (i < text.size()) {
      // Seconds are optional, but a fraction is read only after them.
      if (!Expect(text, i, ':') || !ReadNumber(text, i, 1, 2, p.second)) return std::nullopt;
      if (i < text.size()) {
        int digits = 0;
        // start is the first digit after the '.', so count is the number of fraction digits: .5
        // gives 500 ms, .05 gives 50 and .123 gives 123.
        const size_t start = i + 1;
        if (!Expect(text, i, '.') || !ReadNumber(text, i, 1, 3, digits)) return std::nullopt;
        const size_t count = i - start;
        p.millisecond = count == 1 ? digits * 100 : count == 2 ? digits * 10 : digits;
      }
    }
  }
  if (i != text.size()) return std::nullopt;
  // Out-of-range fields, such as hour 24 or day 31 in month 4, give nullopt here.
  return TryEncode(p);
}

}  // namespace ivl
