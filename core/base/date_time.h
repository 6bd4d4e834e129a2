// Date-time values as the stored files carry them: days since 1899-12-30, the fraction being the
// time of day, in local time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ivl {

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

class TDateTime {
 public:
  constexpr TDateTime() = default;
  constexpr explicit TDateTime(double days) : value_(days) {}

  constexpr double Value() const { return value_; }

  static TDateTime Now();                               // local time
  static TDateTime Encode(const DateTimeParts& parts);  // no range checks beyond the calendar
  static std::optional<TDateTime> TryEncode(const DateTimeParts& parts);  // nullopt when invalid
  DateTimeParts Decode() const;

  TDateTime DatePart() const;  // midnight of the same day
  double TimePart() const;     // fraction of the day, >= 0

  // Formats with the tokens yyyy mm dd hh nn ss zzz (anything else is copied); the system uses
  // "yyyy-mm-dd hh:nn:ss" and "yyyy-mm-dd".
  std::string Format(std::string_view pattern) const;
  // "yyyy-mm-dd hh:nn:ss", or "yyyy-mm-dd" (midnight), or "yyyy-mm-dd hh:nn"; nullopt otherwise.
  static std::optional<TDateTime> Parse(std::string_view text);

  friend constexpr bool operator==(TDateTime a, TDateTime b) { return a.value_ == b.value_; }
  friend constexpr auto operator<=>(TDateTime a, TDateTime b) { return a.value_ <=> b.value_; }

 private:
  double value_ = 0.0;
};

inline constexpr const char* kDateTimePattern = "yyyy-mm-dd hh:nn:ss";

}  // namespace ivl
