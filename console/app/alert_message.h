// What arrives on the console's alert channel: attack alerts from the filter ("MSNPOPUP C04 ")
// and the last-update time from the updater (":LastUpdateDttm <date> <time>", day numbers).
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/base/date_time.h"

namespace ivl {

inline constexpr const char* kLastUpdateCommand = ":LastUpdateDttm";

struct NoAlertMessage {};
// An attack alert: the code between the first and second blank, trimmed; empty when the code is
// not followed by a blank.
struct AttackAlert {
  std::string code;
};
// The updater's last-update time: the date part of Date and the time of day of Time count.
struct LastUpdateMessage {
  TDateTime date;
  TDateTime time;
  // "yyyy-mm-dd hh:nn:ss" of the date's day and the time's time of day.
  std::string Text() const;
};

using AlertChannelMessage = std::variant<NoAlertMessage, AttackAlert, LastUpdateMessage>;

// An empty message, an unknown command, or a command with fewer than three words or words that
// are not numbers gives NoAlertMessage.
AlertChannelMessage ParseAlertChannelMessage(std::string_view message);

// The popup text of an alert: the popup text, a blank and the code's attack-type text (nothing
// after the blank for a code without one).
std::string AlertPopupText(std::string_view popupText, std::string_view typeText);

}  // namespace ivl
