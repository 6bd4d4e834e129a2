// The attack record: one text line of seven fields, the format the log-drain service moves
// verbatim and the console parses.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "filter/attack_finding.h"
#include "filter/filter_texts.h"

namespace ivl {

inline constexpr std::string_view kRecordSeparator = " |<D>| ";
inline constexpr size_t kMaxDetailLength = 2048;

// "C01".."C10" by comparing TypeText with the loaded type texts in code-table order; "C00" when
// none is equal.
std::string_view FilterCodeOf(const TFilterTexts& texts, std::string_view typeText);

// The attack-type text of each kind of finding.
TextId TypeTextOf(TAttackKind kind);

// The code of each kind, found once from the loaded type texts the way FilterCodeOf finds it (two
// equal type texts give the earlier code of the table), so a report compares no texts.
std::array<std::string_view, kAttackKindCount> AttackCodes(const TFilterTexts& texts);

// The detail of a finding: the prefix text of its kind and place, then the subject in quotes
// (followed by one more blank when a pattern was found in the headers). A pattern that could not
// be evaluated is named first: its text, the pattern in quotes and "; ".
std::string DetailOf(const TFilterTexts& texts, const TFinding& finding);

struct AttackRecordFields {
  std::string_view serverName;
  std::string_view serverPort;
  std::string_view time;  // "yyyy-mm-dd hh:nn:ss"
  std::string_view client;
  std::string_view typeText;
  std::string_view detail;  // cut to kMaxDetailLength bytes
  std::string_view code;
};

// The seven fields joined by the separator, cleaned of non-printable bytes, without the line end.
std::string BuildAttackRecord(const AttackRecordFields& fields);

// Text followed by a blank, a double quote, Value and a double quote: the detail form of a check.
std::string QuotedDetail(std::string_view prefix, std::string_view value);

}  // namespace ivl
