/*
 * Turns one line from the alert channel into a variant. A line starting with ':' is a command, and
 * only the last-update command with two valid day numbers yields a message. Any other line that is
 * not blank is an attack alert, whose code is the text between its first two blanks. Text and
 * AlertPopupText format the results for display.
 */
#include "console/app/alert_message.h"

#include <charconv>
#include <cmath>

#include "base/ansi_text.h"
#include "core/util/split_to_strings.h"

namespace ivl {

namespace {

// A decimal day number as the updater writes it ("39876", "0.75"); "." is the separator.
bool ParseDayNumber(std::string_view word, double& value) {
  // std::from_chars accepts no leading blanks, so the word is trimmed first.
  word = Trim(word);
  if (word.empty()) return false;
  const char* end = word.data() + word.size();
  auto [ptr, ec] = std::from_chars(word.data(), end, value);
  // The whole word must parse. from_chars also reads "nan" and "inf", which isfinite rejects, and
  // the magnitude bound rejects inputs such as 1e300.
  return ec == std::errc() && ptr == end && std::isfinite(value) && std::fabs(value) < 3.0e6;
}

}  // namespace

std::string LastUpdateMessage::Text() const {
  return date.Format("yyyy-mm-dd") + " " + time.Format("hh:nn:ss");
}

AlertChannelMessage ParseAlertChannelMessage(std::string_view message) {
  // A leading ':' never gives an attack alert: an unknown command or a bad number gives
  // NoAlertMessage.
  if (!message.empty() && message.front() == ':') {
    std::vector<std::string> words;
    SplitToStrings(words, message, ' ');
    if (words.empty() || !SameTextAscii(words[0], kLastUpdateCommand) || words.size() < 3)
      return NoAlertMessage{};
    double date = 0, time = 0;
    if (!ParseDayNumber(words[1], date) || !ParseDayNumber(words[2], time)) return NoAlertMessage{};
    return LastUpdateMessage{TDateTime(date), TDateTime(time)};
  }
  if (Trim(message).empty()) return NoAlertMessage{};
  const size_t first = message.find(' ');
  if (first == std::string_view::npos) return AttackAlert{};
  const size_t second = message.find(' ', first + 1);
  if (second == std::string_view::npos) return AttackAlert{};
  // For "ANYTHING C04 extra", first is 8 and second is 12, so substr(9, 3) gives "C04". Two blanks
  // in a row give an empty code.
  return AttackAlert{std::string(Trim(message.substr(first + 1, second - first - 1)))};
}

std::string AlertPopupText(std::string_view popupText, std::string_view typeText) {
  std::string text(popupText);
  text += ' ';
  text += typeText;
  return text;
}

}  // namespace ivl
